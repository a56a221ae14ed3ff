import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvanta

// A question before an action that cannot be undone: its text, "Cancelar" and the action's button.
// Closing it any other way (Escape) counts as "Cancelar".
Dialog {
    id: dialogo
    property string texto
    property string textoAccion: "Eliminar"
    property string prefijo: "Confirmar"
    signal aceptado()
    signal cancelado()

    objectName: "dialogo" + prefijo
    title: "Confirmar"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape

    property bool respondido: false
    onAboutToShow: respondido = false
    onClosed: if (!respondido) cancelado()

    function responder(aceptar) {
        respondido = true
        close()
        if (aceptar)
            aceptado()
        else
            cancelado()
    }

    ColumnLayout {
        width: 380
        Text {
            objectName: "texto" + dialogo.prefijo
            text: dialogo.texto
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: Common.onSurface
            Layout.preferredWidth: 380
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            objectName: "botonCancelar" + dialogo.prefijo
            text: "Cancelar"
            flat: true
            font.capitalization: Font.MixedCase
            onClicked: dialogo.responder(false)
        }
        Button {
            objectName: "botonAceptar" + dialogo.prefijo
            text: dialogo.textoAccion
            flat: true
            font.capitalization: Font.MixedCase
            Material.foreground: Common.error
            Layout.rightMargin: 16
            onClicked: dialogo.responder(true)
        }
    }
}
