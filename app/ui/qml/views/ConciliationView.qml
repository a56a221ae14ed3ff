import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Orvanta

// The "Conciliación" destination: bank accounts, statement loading, automatic matching and the
// selected account's movements.
ScrollView {
    id: vista
    objectName: "vista_conciliacion"
    clip: true
    contentWidth: availableWidth

    ConciliationViewModel {
        id: vm
        objectName: "modeloConciliacion"
        ventana: App
    }

    ColumnLayout {
        width: vista.availableWidth
        spacing: 16
        visible: !vm.fallo

        SectionTitle {
            objectName: "tituloSeccion"
            text: "Conciliación Bancaria"
        }

        Card {
            padding: 20
            spacing: 10
            Layout.fillWidth: true

            Text {
                text: "Gestiona cuentas bancarias, carga estados de cuenta y concilia contra los CFDI."
                font.pixelSize: 13
                color: Common.onSurfaceVariant
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Flow {
                spacing: 8
                Layout.fillWidth: true

                ColumnLayout {
                    spacing: 0
                    Text {
                        text: "Cuenta bancaria"
                        font.pixelSize: 12
                        color: Common.onSurfaceVariant
                    }
                    ComboBox {
                        id: selectorCuenta
                        objectName: "selectorCuenta"
                        implicitWidth: 260
                        model: vm.cuentas
                        textRole: "texto"
                        valueRole: "id"
                        currentIndex: vm.indiceCuenta
                        Accessible.name: "Cuenta bancaria"
                        onActivated: vm.seleccionarCuenta(currentValue)
                        indicator: Icon {
                            x: selectorCuenta.width - width - 8
                            y: selectorCuenta.topPadding + (selectorCuenta.availableHeight - height) / 2
                            name: "arrow_drop_down"
                            size: 24
                            iconColor: Common.onSurfaceVariant
                        }
                    }
                }
                BotonIcono {
                    objectName: "botonNuevaCuenta"
                    text: "Nueva cuenta"
                    iconName: "add"
                    onClicked: dialogoCuenta.abrir()
                }
                BotonIcono {
                    objectName: "botonCargarEstado"
                    text: "Cargar estado de cuenta"
                    iconName: "upload_file"
                    relleno: true
                    onClicked: selectorEstado.open()
                }
                BotonIcono {
                    objectName: "botonMatching"
                    text: "Matching automático"
                    iconName: "auto_fix_high"
                    onClicked: vm.autoMatch()
                }
            }
            Progreso { modelo: vm }
            Text {
                objectName: "mensaje"
                text: vm.mensaje
                visible: text !== ""
                font.pixelSize: 13
                color: Common.onSurface
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            BotonIcono {
                objectName: "botonCargarDeNuevo"
                text: "Cargar de nuevo"
                iconName: "refresh"
                visible: vm.puedeCargarDeNuevo && !vm.progresoVisible
                onClicked: confirmarRecarga.abrir(vm.textoConfirmacion)
            }
        }

        Text {
            text: "Movimientos"
            font.pixelSize: 16
            font.weight: 600
            color: Common.onSurface
        }

        Card {
            objectName: "tablaMovimientos"
            padding: 0
            spacing: 0
            Layout.fillWidth: true

            DataTable {
                id: tabla
                modelo: vm.tabla
                margen: 10
                ajustarAlto: true
                textoVacio: "Esta cuenta aún no tiene movimientos."
                nombreVacio: "sinMovimientos"
                Layout.fillWidth: true
                delegados: ({ "estado": celdaEstado })
            }
        }
    }

    Component {
        id: celdaEstado
        Item {
            id: celda
            property var fila: null
            property var columna: null
            Rectangle {
                objectName: "chipEstado"
                anchors.verticalCenter: parent.verticalCenter
                color: celda.fila ? celda.fila.estadoColor : "transparent"
                radius: 8
                implicitWidth: etiqueta.implicitWidth + 16
                implicitHeight: etiqueta.implicitHeight + 4
                width: implicitWidth
                height: implicitHeight
                Text {
                    id: etiqueta
                    objectName: "celdaEstado"
                    anchors.centerIn: parent
                    text: celda.fila ? celda.fila.estado : ""
                    color: "white"
                    font.pixelSize: 11
                }
            }
        }
    }

    FileDialog {
        id: selectorEstado
        objectName: "selectorEstado"
        title: "Selecciona un estado de cuenta"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Estados de cuenta (*.csv *.xlsx *.xls *.CSV *.XLSX *.XLS)"]
        onAccepted: dialogoCarga.abrir(selectedFile, vm.cuentaId)
    }

    CargaEstadoDialog {
        id: dialogoCarga
        onCargar: (ruta, mapeo) => vm.cargarConColumnas(ruta, mapeo)
    }

    ConfirmarRecargaDialog {
        id: confirmarRecarga
        onConfirmada: vm.cargarDeNuevo()
    }

    Dialog {
        id: dialogoCuenta
        objectName: "dialogoNuevaCuenta"
        title: "Nueva cuenta bancaria"
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        closePolicy: Popup.CloseOnEscape

        NuevaCuentaModel {
            id: vmCuenta
            objectName: "modeloNuevaCuenta"
            ventana: App
            onGuardada: vm.cargarCuentas()
            onCerrar: dialogoCuenta.close()
        }

        function abrir() {
            campoNombre.text = ""
            campoBanco.text = ""
            campoNumero.text = ""
            campoSaldo.text = "0"
            vmCuenta.abrir()
            open()
        }

        function guardar() {
            vmCuenta.guardar(campoNombre.text, campoBanco.text, campoNumero.text, campoSaldo.text)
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
                onAceptado: dialogoCuenta.guardar()
            }
            CampoConEtiqueta {
                id: campoBanco
                etiqueta: "Banco"
                nombreCampo: "campoBanco"
                Layout.preferredWidth: 280
                onAceptado: dialogoCuenta.guardar()
            }
            CampoConEtiqueta {
                id: campoNumero
                etiqueta: "No. de cuenta"
                nombreCampo: "campoNumeroCuenta"
                Layout.preferredWidth: 280
                onAceptado: dialogoCuenta.guardar()
            }
            CampoConEtiqueta {
                id: campoSaldo
                etiqueta: "Saldo inicial"
                nombreCampo: "campoSaldoInicial"
                Layout.preferredWidth: 280
                onAceptado: dialogoCuenta.guardar()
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
                onClicked: dialogoCuenta.close()
            }
            Button {
                objectName: "botonGuardarCuenta"
                text: "Guardar"
                flat: true
                font.capitalization: Font.MixedCase
                Layout.rightMargin: 16
                onClicked: dialogoCuenta.guardar()
            }
        }
    }
}
