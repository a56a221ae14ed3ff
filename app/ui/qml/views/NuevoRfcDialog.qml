import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvanta

// "Nuevo RFC": the RFC, its razón social and its tipo. A refused RFC keeps the dialog open with its input.
Dialog {
    id: dialogo
    objectName: "dialogoNuevoRfc"
    title: "Nuevo RFC"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape

    NuevoRfcModel {
        id: vm
        objectName: "modeloNuevoRfc"
        ventana: App
        onCerrar: dialogo.close()
    }

    // The position of a text in a list handed over by the view-model.
    function posicion(lista, texto) { return lista.indexOf(texto) }

    function abrir() {
        campoRfc.text = ""
        campoRazon.text = ""
        campoTipo.currentIndex = posicion(vm.tipos, vm.tipoInicial)
        vm.abrir()
        open()
    }

    function guardar() {
        vm.guardar(campoRfc.text, campoRazon.text, campoTipo.currentText)
    }

    onOpened: campoRfc.campo.forceActiveFocus()

    ColumnLayout {
        spacing: 8
        width: 320

        CampoConEtiqueta {
            id: campoRfc
            etiqueta: "RFC"
            nombreCampo: "campoRfc"
            Layout.preferredWidth: 200
            onAceptado: dialogo.guardar()
        }
        CampoConEtiqueta {
            id: campoRazon
            etiqueta: "Razón Social"
            nombreCampo: "campoRazonSocial"
            Layout.preferredWidth: 300
            onAceptado: dialogo.guardar()
        }
        ColumnLayout {
            spacing: 0
            Text {
                text: "Tipo"
                font.pixelSize: 12
                color: Common.onSurfaceVariant
            }
            ComboBox {
                id: campoTipo
                objectName: "campoTipo"
                model: vm.tipos
                Accessible.name: "Tipo"
                Layout.preferredWidth: 150
                // The arrow from the icon font, as every other icon of the window.
                indicator: Icon {
                    x: campoTipo.width - width - 8
                    y: campoTipo.topPadding + (campoTipo.availableHeight - height) / 2
                    name: "arrow_drop_down"
                    size: 24
                    iconColor: campoTipo.enabled ? Common.onSurfaceVariant : Common.outlineVariant
                }
            }
        }
        Text {
            objectName: "errorNuevoRfc"
            text: vm.error
            visible: text !== ""
            color: Common.error
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Layout.preferredWidth: 320
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            objectName: "botonCancelarNuevoRfc"
            text: "Cancelar"
            flat: true
            font.capitalization: Font.MixedCase
            onClicked: dialogo.close()
        }
        Button {
            objectName: "botonGuardarRfc"
            text: "Guardar"
            flat: true
            font.capitalization: Font.MixedCase
            Layout.rightMargin: 16
            onClicked: dialogo.guardar()
        }
    }
}
