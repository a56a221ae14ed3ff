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
                    objectName: "botonEliminarCuenta"
                    iconName: "delete"
                    enabled: vm.indiceCuenta >= 0
                    Accessible.name: "Eliminar cuenta"
                    ToolTip.visible: hovered
                    ToolTip.text: "Eliminar cuenta"
                    onClicked: dialogoEliminar.abrir()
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

        ConciliacionTotales {
            vista: vm
            Layout.fillWidth: true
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

                // A click on a movement's row opens its CFDIs.
                TapHandler {
                    objectName: "clicMovimiento"
                    onTapped: function(punto) {
                        var p = tabla.lista.mapFromItem(tabla, punto.position.x, punto.position.y)
                        var i = tabla.lista.indexAt(p.x + tabla.lista.contentX, p.y + tabla.lista.contentY)
                        if (i >= 0)
                            dialogoMovimiento.abrir(vm.idMovimiento(i))
                    }
                }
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

    // "Cargar de nuevo" asks first: the earlier load's movements and their matches are replaced.
    ConfirmarDialog {
        id: confirmarRecarga
        prefijo: "ConfirmarRecarga"
        textoAccion: "Cargar de nuevo"
        onAceptado: vm.cargarDeNuevo()

        function abrir(mensaje: string) {
            texto = mensaje
            open()
        }
    }

    NuevaCuentaDialog {
        id: dialogoCuenta
        vista: vm
    }

    // Deleting the selected account says first what goes with it.
    ConfirmarDialog {
        id: dialogoEliminar
        prefijo: "EliminarCuenta"
        onAceptado: vm.eliminarCuenta()

        function abrir() {
            texto = vm.textoEliminarCuenta()
            if (texto !== "")
                open()
        }
    }

    ConciliacionDetalle {
        id: dialogoMovimiento
        vista: vm
    }
}
