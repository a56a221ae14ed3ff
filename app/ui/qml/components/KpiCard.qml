import QtQuick
import QtQuick.Layouts
import Orvanta

Card {
    id: kpi
    property string titulo
    property string valor
    property color acento: Common.primary
    property string icono: ""

    padding: 16
    radius: 10
    spacing: 2

    RowLayout {
        spacing: 8
        Layout.alignment: Qt.AlignLeft
        Icon {
            visible: kpi.icono !== ""
            name: kpi.icono
            size: 28
            iconColor: kpi.acento
        }
        Text {
            objectName: "titulo"
            text: kpi.titulo
            font.pixelSize: 13
            color: Common.onSurfaceVariant
        }
    }
    Text {
        objectName: "valor"
        text: kpi.valor
        font.pixelSize: 28
        font.bold: true
        color: kpi.acento
    }
}
