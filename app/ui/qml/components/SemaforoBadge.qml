import QtQuick
import Orvanta

Rectangle {
    id: badge
    property string valor
    width: 32
    height: 32
    implicitWidth: 32
    implicitHeight: 32
    radius: 16
    color: Common.semaforoColor(valor)
    Accessible.role: Accessible.Graphic
    Accessible.name: valor

    Icon {
        anchors.centerIn: parent
        name: Common.semaforoIcon(badge.valor)
        size: 18
        iconColor: "white"
    }
}
