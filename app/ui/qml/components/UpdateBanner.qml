import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvanta

Rectangle {
    color: Common.info
    implicitHeight: fila.implicitHeight + 12

    RowLayout {
        id: fila
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 10

        Icon {
            name: "system_update_alt"
            iconColor: "white"
        }
        Text {
            objectName: "mensajeBanner"
            text: App.mensajeBanner
            color: "white"
            font.pixelSize: 12
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Button {
            objectName: "botonDescargarActualizacion"
            text: "Descargar actualización"
            flat: true
            topInset: 0
            bottomInset: 0
            implicitHeight: 36
            Material.foreground: "white"
            font.capitalization: Font.MixedCase
            onClicked: App.descargarActualizacion()
        }
    }
}
