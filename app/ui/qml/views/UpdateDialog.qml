import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta

// Shows the update download. Not modal: a click outside closes it, and closing it leaves the
// download running.
Dialog {
    id: dialogo
    objectName: "dialogoActualizacion"
    title: "Actualización disponible"
    modal: false
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: Overlay.overlay

    ColumnLayout {
        width: 360
        spacing: 12
        Text {
            objectName: "estadoDescarga"
            text: App.estadoDescarga
            font.pixelSize: 13
            wrapMode: Text.Wrap
            Layout.preferredWidth: 360
        }
        ProgressBar {
            objectName: "progresoDescarga"
            indeterminate: true
            visible: App.descargando
            Layout.preferredWidth: 360
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "botonCerrarActualizacion"
            text: "Cerrar"
            flat: true
            font.capitalization: Font.MixedCase
            onClicked: dialogo.reject()
        }
    }

    Connections {
        target: App
        function onAbrirDialogoActualizacion() { dialogo.open() }
    }
}
