import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvanta

// The confirmation of deleting the selected account, saying what goes with it.
Dialog {
    id: dialogo
    objectName: "dialogoEliminarCuenta"
    title: "Eliminar cuenta bancaria"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape

    required property ConciliationViewModel vista
    property string aviso: ""

    function abrir() {
        aviso = vista.textoEliminarCuenta()
        if (aviso !== "")
            open()
    }

    Text {
        objectName: "textoEliminarCuenta"
        text: dialogo.aviso
        width: 360
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: Common.onSurface
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            objectName: "botonCancelarEliminar"
            text: "Cancelar"
            flat: true
            font.capitalization: Font.MixedCase
            onClicked: dialogo.close()
        }
        Button {
            objectName: "botonConfirmarEliminar"
            text: "Eliminar"
            flat: true
            font.capitalization: Font.MixedCase
            Material.foreground: Common.error
            Layout.rightMargin: 16
            onClicked: {
                dialogo.vista.eliminarCuenta()
                dialogo.close()
            }
        }
    }
}
