import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvanta

// "Cargar de nuevo" asks first: the earlier load's movements and their matches are replaced.
Dialog {
    id: dialogo
    objectName: "dialogoConfirmarRecarga"
    title: "Cargar de nuevo"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape

    property string texto
    signal confirmada()

    function abrir(mensaje) {
        texto = mensaje
        open()
    }

    ColumnLayout {
        spacing: 8
        width: 380

        Text {
            objectName: "textoConfirmarRecarga"
            text: dialogo.texto
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: Common.onSurface
            Layout.preferredWidth: 380
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            objectName: "botonCancelarRecarga"
            text: "Cancelar"
            flat: true
            font.capitalization: Font.MixedCase
            onClicked: dialogo.close()
        }
        Button {
            objectName: "botonConfirmarRecarga"
            text: "Cargar de nuevo"
            flat: true
            font.capitalization: Font.MixedCase
            Layout.rightMargin: 16
            onClicked: {
                dialogo.close()
                dialogo.confirmada()
            }
        }
    }
}
