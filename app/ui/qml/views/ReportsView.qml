import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Orvanta

ScrollView {
    id: vista
    objectName: "vista_reportes"
    clip: true
    contentWidth: availableWidth

    ReportsViewModel {
        id: vm
        objectName: "modeloReportes"
        ventana: App
        Component.onCompleted: cargarRfcs()
    }

    // The platform's save dialog, asked for by the view-model once a workbook is ready.
    FileDialog {
        id: dialogoGuardar
        objectName: "dialogoGuardar"
        property string extension: "xlsx"
        title: vm.tituloGuardar
        fileMode: FileDialog.SaveFile
        nameFilters: ["Libro de Excel (*." + extension + ")"]
        defaultSuffix: extension
        onAccepted: vm.guardarEn(selectedFile)
        onRejected: vm.cancelarGuardado()
    }

    Connections {
        target: vm
        function onPedirArchivo(nombre, extension) {
            dialogoGuardar.extension = extension
            const carpeta = String(dialogoGuardar.currentFolder)
            dialogoGuardar.selectedFile = carpeta !== "" ? carpeta + "/" + nombre : nombre
            dialogoGuardar.open()
        }
    }

    component Selector: ColumnLayout {
        id: selector
        property alias etiqueta: etiqueta.text
        property alias nombreCombo: combo.objectName
        property alias modelo: combo.model
        property alias indice: combo.currentIndex
        property alias rolTexto: combo.textRole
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

    // The position of a text in a list handed over by the view-model.
    function posicion(lista, texto) { return lista.indexOf(texto) }
    // The position of an RFC among the selector's options.
    function posicionRfc(opciones, rfc) {
        for (let i = 0; i < opciones.length; ++i) {
            if (opciones[i].rfc === rfc)
                return i
        }
        return 0
    }

    ColumnLayout {
        width: vista.availableWidth
        spacing: 16

        SectionTitle {
            objectName: "tituloSeccion"
            text: "Reportes Fiscales"
        }

        Card {
            padding: 20
            spacing: 10
            Layout.fillWidth: true

            Text {
                text: "Selecciona el periodo y genera los reportes fiscales."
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
                Selector {
                    etiqueta: "RFC"
                    nombreCombo: "selectorRfc"
                    modelo: vm.rfcs
                    rolTexto: "texto"
                    ancho: 440
                    indice: vista.posicionRfc(vm.rfcs, vm.rfc)
                    onActivado: (indice) => vm.rfc = vm.rfcs[indice].rfc
                }
            }
            RowLayout {
                spacing: 8
                BotonIcono {
                    objectName: "botonGenerar"
                    text: "Generar"
                    iconName: "calculate"
                    relleno: true
                    onClicked: vm.generar()
                }
                BotonIcono {
                    objectName: "botonExportarFiscal"
                    text: "Exportar Excel fiscal"
                    iconName: "table_chart"
                    onClicked: vm.exportarFiscal()
                }
                BotonIcono {
                    objectName: "botonExportarDiot"
                    text: "Exportar DIOT"
                    iconName: "assessment"
                    onClicked: vm.exportarDiot()
                }
            }
            Progreso { modelo: vm }
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Text {
                    objectName: "resultado"
                    text: vm.mensaje
                    visible: text !== ""
                    font.pixelSize: 13
                    color: Common.onSurface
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
            Text {
                objectName: "aviso"
                text: vm.aviso
                visible: text !== ""
                font.pixelSize: 13
                color: Common.warning
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        Card {
            objectName: "tablasReportes"
            padding: 20
            spacing: 16
            Layout.fillWidth: true
            visible: vm.alcanceTablas !== ""

            Text {
                objectName: "alcanceTablas"
                text: vm.alcanceTablas
                font.pixelSize: 16
                font.weight: 600
                color: Common.onSurface
            }
            ReporteTabla {
                titulo: "ISR"
                modelo: vm.tablaIsr
                nombreTabla: "tablaIsr"
                prefijoFila: "isr_"
            }
            ReporteTabla {
                titulo: "IVA"
                modelo: vm.tablaIva
                nombreTabla: "tablaIva"
                prefijoFila: "iva_"
            }
            Text {
                objectName: "saldoIva"
                text: "Saldo de IVA del mes: " + vm.saldoIva
                font.pixelSize: 13
                font.weight: 600
                color: Common.onSurface
            }
            ReporteTabla {
                titulo: "Retenciones"
                modelo: vm.tablaRetenciones
                nombreTabla: "tablaRetenciones"
                prefijoFila: "retencion_"
            }
            ReporteTabla {
                titulo: "Nómina"
                modelo: vm.tablaNomina
                nombreTabla: "tablaNomina"
                prefijoFila: "nomina_"
            }
            ReporteTabla {
                titulo: "Previsión social"
                modelo: vm.tablaPrevision
                nombreTabla: "tablaPrevision"
                prefijoFila: "prevision_"
            }
            ReporteTabla {
                titulo: "DIOT: proveedores"
                modelo: vm.tablaDiot
                nombreTabla: "tablaDiot"
                prefijoFila: "diot_"
                textoVacio: "Sin operaciones con proveedores en el periodo."
            }
        }

        Card {
            padding: 20
            spacing: 4
            Layout.fillWidth: true

            Text {
                text: "Reportes disponibles"
                font.pixelSize: 16
                font.weight: 600
                color: Common.onSurface
            }
            Repeater {
                model: [
                    "• ISR: Personas Morales (coeficiente) + RESICO (flujo de efectivo)",
                    "• IVA: Trasladado vs Acreditable, desglose por tasa, PUE/PPD",
                    "• Retenciones: ISR e IVA retenidos por proveedor",
                    "• Nómina: percepciones, exentas, ISR retenido, previsión social",
                    "• DIOT: clasificación automática por tipo de operación"
                ]
                Text {
                    required property string modelData
                    text: modelData
                    font.pixelSize: 13
                    color: Common.onSurface
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
    }
}
