pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Orvanta

// The "Cotejo SAT" destination: what SAT lists of each RFC in a month against the documents held,
// the actions on the selected row, and the 69-B list.
ScrollView {
    id: vista
    objectName: "vista_cotejo"
    clip: true
    contentWidth: availableWidth

    CotejoViewModel {
        id: vm
        objectName: "modeloCotejo"
        ventana: App
        Component.onCompleted: cargarEstadoLista()
    }

    FileDialog {
        id: dialogoGuardar
        objectName: "dialogoGuardar"
        title: vm.tituloGuardar
        fileMode: FileDialog.SaveFile
        nameFilters: ["Libro de Excel (*.xlsx)"]
        defaultSuffix: "xlsx"
        onAccepted: vm.guardarEn(selectedFile)
        onRejected: vm.cancelarGuardado()
    }

    FileDialog {
        id: dialogoLista
        objectName: "dialogoLista"
        title: "Selecciona la lista 69-B"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Lista 69-B (*.csv *.CSV)"]
        onAccepted: vm.cargarListaDesde(selectedFile)
    }

    Connections {
        target: vm
        function onPedirArchivo(nombre) {
            const carpeta = String(dialogoGuardar.currentFolder)
            dialogoGuardar.selectedFile = carpeta !== "" ? carpeta + "/" + nombre : nombre
            dialogoGuardar.open()
        }
    }

    // The position of a text in a list handed over by the view-model.
    function posicion(lista, texto) { return lista.indexOf(texto) }

    component Selector: ColumnLayout {
        id: selector
        property alias etiqueta: etiqueta.text
        property alias nombreCombo: combo.objectName
        property alias modelo: combo.model
        property alias indice: combo.currentIndex
        property int ancho: 120
        signal activado(int indice)
        spacing: 0
        Layout.fillWidth: false
        Text {
            id: etiqueta
            font.pixelSize: 12
            color: Common.onSurfaceVariant
        }
        ComboBox {
            id: combo
            Accessible.name: etiqueta.text
            Layout.preferredWidth: selector.ancho
            indicator: Icon {
                x: combo.width - width - 8
                y: combo.topPadding + (combo.availableHeight - height) / 2
                name: "arrow_drop_down"
                size: 24
                iconColor: combo.enabled ? Common.onSurfaceVariant : Common.outlineVariant
            }
            onActivated: (indice) => selector.activado(indice)
        }
    }

    ColumnLayout {
        width: vista.availableWidth
        spacing: 16

        SectionTitle {
            objectName: "tituloSeccion"
            text: "Cotejo SAT"
        }

        Card {
            padding: 20
            spacing: 10
            Layout.fillWidth: true

            Text {
                text: "Compara, por RFC y mes, los CFDI que el SAT tiene registrados con los que guarda el despacho."
                font.pixelSize: 13
                color: Common.onSurfaceVariant
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 8
                Selector {
                    etiqueta: "Mes"
                    nombreCombo: "selectorMes"
                    modelo: vm.meses
                    indice: vm.mes - 1
                    onActivado: (indice) => vm.mes = indice + 1
                }
                Selector {
                    etiqueta: "Año"
                    nombreCombo: "selectorAnio"
                    modelo: vm.anios
                    indice: vista.posicion(vm.anios, String(vm.anio))
                    onActivado: (indice) => vm.anio = parseInt(vm.anios[indice])
                }
                BotonIcono {
                    objectName: "botonConsultar"
                    text: "Consultar"
                    iconName: "fact_check"
                    relleno: true
                    enabled: !vm.ocupado
                    Layout.alignment: Qt.AlignBottom
                    onClicked: vm.consultar()
                }
            }

            DataTable {
                id: tabla
                objectName: "tablaCotejo"
                modelo: vm.tabla
                margen: 0
                ajustarAlto: true
                prefijoFila: "cotejo_"
                textoVacio: vm.textoSinFilas
                nombreVacio: "sinFilas"
                Layout.fillWidth: true

                // A click on a row chooses it for the actions below.
                TapHandler {
                    objectName: "clicFila"
                    onTapped: function(punto) {
                        var p = tabla.lista.mapFromItem(tabla, punto.position.x, punto.position.y)
                        var i = tabla.lista.indexAt(p.x + tabla.lista.contentX, p.y + tabla.lista.contentY)
                        if (i >= 0)
                            vm.seleccionar(i)
                    }
                }
            }

            Text {
                objectName: "textoSeleccion"
                text: vm.textoSeleccion !== "" ? vm.textoSeleccion : "Pulsa una fila para elegirla."
                font.pixelSize: 13
                font.weight: vm.textoSeleccion !== "" ? 600 : 400
                color: vm.textoSeleccion !== "" ? Common.onSurface : Common.onSurfaceVariant
            }
            Flow {
                spacing: 8
                Layout.fillWidth: true
                BotonIcono {
                    objectName: "botonSolicitarMetadatos"
                    text: "Solicitar metadatos"
                    iconName: "cloud_sync"
                    enabled: vm.puedeSolicitar
                    onClicked: vm.solicitarMetadatos()
                }
                BotonIcono {
                    objectName: "botonDescargarFaltantes"
                    text: "Descargar faltantes"
                    iconName: "download"
                    enabled: vm.puedeDescargar
                    onClicked: vm.descargarFaltantes()
                }
                BotonIcono {
                    objectName: "botonExportar"
                    text: "Exportar"
                    iconName: "table_chart"
                    enabled: vm.puedeExportar
                    onClicked: vm.exportar()
                }
            }
            Progreso { modelo: vm }
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Text {
                    objectName: "mensaje"
                    text: vm.mensaje
                    visible: text !== ""
                    font.pixelSize: 13
                    color: vm.colorMensaje !== "" ? vm.colorMensaje : Common.onSurface
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                BotonIcono {
                    objectName: "botonAbrirCarpeta"
                    text: "Abrir carpeta"
                    iconName: "folder_open"
                    visible: String(vm.carpetaGuardada) !== ""
                    onClicked: Qt.openUrlExternally(vm.carpetaGuardada)
                }
            }
        }

        Card {
            objectName: "tarjetaDetalle"
            padding: 20
            spacing: 8
            Layout.fillWidth: true
            visible: vm.detalle.length > 0 || vm.errorDetalle !== ""

            Text {
                text: "Documentos con diferencias"
                font.pixelSize: 16
                font.weight: 600
                color: Common.onSurface
            }
            Text {
                objectName: "errorDetalle"
                text: vm.errorDetalle
                visible: text !== ""
                font.pixelSize: 13
                color: Common.error
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ListView {
                id: listaDetalle
                objectName: "listaDetalle"
                model: vm.detalle
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight, 320)
                ScrollBar.vertical: ScrollBar {}
                delegate: Text {
                    required property string modelData
                    width: listaDetalle.width
                    text: modelData
                    // The titles of the lists carry their count in brackets and no folio.
                    font.weight: modelData.indexOf(" · ") < 0 ? 600 : 400
                    font.pixelSize: 12
                    color: Common.onSurface
                    elide: Text.ElideRight
                    topPadding: 2
                    bottomPadding: 2
                }
            }
        }

        Card {
            objectName: "tarjetaLista69b"
            padding: 20
            spacing: 8
            Layout.fillWidth: true

            Text {
                text: "Lista 69-B del SAT"
                font.pixelSize: 16
                font.weight: 600
                color: Common.onSurface
            }
            Text {
                objectName: "estadoLista"
                text: vm.estadoLista
                font.pixelSize: 13
                color: Common.onSurface
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Flow {
                spacing: 8
                Layout.fillWidth: true
                BotonIcono {
                    objectName: "botonActualizarLista"
                    text: "Actualizar lista 69-B"
                    iconName: "sync"
                    enabled: !vm.actualizandoLista
                    onClicked: vm.actualizarLista()
                }
                BotonIcono {
                    objectName: "botonCargarLista"
                    text: "Cargar lista desde archivo…"
                    iconName: "upload_file"
                    enabled: !vm.actualizandoLista
                    onClicked: dialogoLista.open()
                }
            }
            Text {
                objectName: "mensajeLista"
                text: vm.mensajeLista
                visible: text !== ""
                font.pixelSize: 13
                color: vm.colorLista !== "" ? vm.colorLista : Common.onSurface
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }
}
