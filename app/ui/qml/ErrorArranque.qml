import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvanta

// The program could not start: the same message as on standard error, for a user who started it
// from a menu and sees no terminal.
ApplicationWindow {
    id: ventana
    objectName: "errorArranque"
    // The message, handed over by the program when it creates the window.
    required property string mensaje
    title: "Orvanta Desktop"
    width: 520
    height: Math.max(200, contenido.implicitHeight + 48)
    visible: true
    color: Common.surface
    Material.theme: Material.Light
    Material.primary: Common.primary
    Material.accent: Common.primary

    ColumnLayout {
        id: contenido
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16

        RowLayout {
            spacing: 12
            Icon {
                name: "error"
                size: 28
                iconColor: Common.error
            }
            Text {
                text: "No se pudo iniciar Orvanta Desktop"
                font.pixelSize: 18
                font.bold: true
                color: Common.onSurface
                Layout.fillWidth: true
                wrapMode: Text.Wrap
            }
        }
        Text {
            objectName: "mensajeError"
            text: ventana.mensaje
            font.pixelSize: 13
            color: Common.onSurface
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Item { Layout.fillHeight: true }
        Button {
            objectName: "botonCerrar"
            text: "Cerrar"
            highlighted: true
            Layout.alignment: Qt.AlignRight
            onClicked: ventana.close()
        }
    }
}
