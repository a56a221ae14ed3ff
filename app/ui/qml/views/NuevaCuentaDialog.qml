import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvanta

// "Nueva cuenta bancaria": name, bank, number, CLABE, currency and the opening balance with its date. A
// refusal keeps the dialog open with its input; a saved account becomes the selected one.
Dialog {
    id: dialogo
    objectName: "dialogoNuevaCuenta"
    title: "Nueva cuenta bancaria"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape

    required property ConciliationViewModel vista

    NuevaCuentaModel {
        id: vmCuenta
        objectName: "modeloNuevaCuenta"
        ventana: App
        onGuardada: function(cuentaId) { dialogo.vista.cuentaCreada(cuentaId) }
        onCerrar: dialogo.close()
    }

    function abrir() {
        campoNombre.text = ""
        campoBanco.text = ""
        campoNumero.text = ""
        campoClabe.text = ""
        campoMoneda.currentIndex = 0
        campoSaldo.text = "0"
        campoFecha.text = ""
        vmCuenta.abrir()
        open()
    }

    function guardar() {
        vmCuenta.guardar(campoNombre.text, campoBanco.text, campoNumero.text, campoSaldo.text,
                         campoClabe.text, campoMoneda.currentText, campoFecha.text)
    }

    onOpened: campoNombre.campo.forceActiveFocus()

    ColumnLayout {
        spacing: 8
        width: 300

        CampoConEtiqueta {
            id: campoNombre
            etiqueta: "Nombre de la cuenta"
            nombreCampo: "campoNombreCuenta"
            Layout.preferredWidth: 280
            onAceptado: dialogo.guardar()
        }
        CampoConEtiqueta {
            id: campoBanco
            etiqueta: "Banco"
            nombreCampo: "campoBanco"
            Layout.preferredWidth: 280
            onAceptado: dialogo.guardar()
        }
        CampoConEtiqueta {
            id: campoNumero
            etiqueta: "No. de cuenta"
            nombreCampo: "campoNumeroCuenta"
            Layout.preferredWidth: 280
            onAceptado: dialogo.guardar()
        }
        CampoConEtiqueta {
            id: campoClabe
            etiqueta: "CLABE (18 dígitos)"
            nombreCampo: "campoClabe"
            Layout.preferredWidth: 280
            onAceptado: dialogo.guardar()
        }
        ColumnLayout {
            spacing: 0
            Text {
                text: "Moneda"
                font.pixelSize: 12
                color: Common.onSurfaceVariant
            }
            ComboBox {
                id: campoMoneda
                objectName: "campoMoneda"
                model: ["MXN", "USD"]
                Accessible.name: "Moneda"
                Layout.preferredWidth: 120
                indicator: Icon {
                    x: campoMoneda.width - width - 8
                    y: campoMoneda.topPadding + (campoMoneda.availableHeight - height) / 2
                    name: "arrow_drop_down"
                    size: 24
                    iconColor: Common.onSurfaceVariant
                }
            }
        }
        CampoConEtiqueta {
            id: campoSaldo
            etiqueta: "Saldo inicial"
            nombreCampo: "campoSaldoInicial"
            Layout.preferredWidth: 280
            onAceptado: dialogo.guardar()
        }
        // The balance as it will be read, with thousands separators, once the field is left.
        Connections {
            target: campoSaldo.campo
            function onEditingFinished() { campoSaldo.text = vmCuenta.formatearMonto(campoSaldo.text) }
        }
        CampoConEtiqueta {
            id: campoFecha
            etiqueta: "Fecha del saldo inicial (AAAA-MM-DD)"
            nombreCampo: "campoFechaSaldo"
            Layout.preferredWidth: 280
            onAceptado: dialogo.guardar()
        }
        Text {
            objectName: "errorNuevaCuenta"
            text: vmCuenta.error
            visible: text !== ""
            color: Common.error
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Layout.preferredWidth: 280
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            objectName: "botonCancelarCuenta"
            text: "Cancelar"
            flat: true
            font.capitalization: Font.MixedCase
            onClicked: dialogo.close()
        }
        Button {
            objectName: "botonGuardarCuenta"
            text: "Guardar"
            flat: true
            font.capitalization: Font.MixedCase
            Layout.rightMargin: 16
            onClicked: dialogo.guardar()
        }
    }
}
