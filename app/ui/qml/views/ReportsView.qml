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
            Layout.preferredWidth: 120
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
            Text {
                objectName: "resultado"
                text: vm.mensaje
                visible: text !== ""
                font.pixelSize: 13
                color: Common.onSurface
                wrapMode: Text.Wrap
                Layout.fillWidth: true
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
