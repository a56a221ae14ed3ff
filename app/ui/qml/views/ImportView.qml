pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta

ScrollView {
    id: vista
    objectName: "vista_importar"
    clip: true
    contentWidth: availableWidth

    ImportViewModel {
        id: vm
        objectName: "modeloImportar"
        ventana: App
    }

    ColumnLayout {
        width: vista.availableWidth
        spacing: 16
        visible: !vm.fallo

        SectionTitle { text: "Importar y Validar" }

        Card {
            padding: 20
            spacing: 8
            Layout.fillWidth: true

            Text {
                text: "Selecciona uno o varios archivos XML de CFDI para importarlos. Después valida cada lote contra el SAT."
                font.pixelSize: 13
                color: Common.onSurfaceVariant
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 8
                BotonIcono {
                    objectName: "botonImportar"
                    text: "Importar XML"
                    iconName: "upload_file"
                    relleno: true
                    onClicked: App.elegirXml(vm)
                }
                BotonIcono {
                    objectName: "botonImportarCarpeta"
                    text: "Importar carpeta"
                    iconName: "folder_open"
                    onClicked: App.elegirCarpetaXml(vm)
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
            ColumnLayout {
                objectName: "fallos"
                spacing: 2
                visible: vm.fallos.length > 0
                Layout.fillWidth: true
                Repeater {
                    model: vm.fallos
                    Text {
                        required property string modelData
                        required property int index
                        objectName: "fallo_" + index
                        text: modelData
                        font.pixelSize: 12
                        color: Common.onSurfaceVariant
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }
        }

        Text {
            text: "Lotes recientes"
            font.pixelSize: 16
            font.weight: 600
            color: Common.onSurface
        }

        ColumnLayout {
            objectName: "tablaLotes"
            spacing: 8
            Layout.fillWidth: true

            Repeater {
                model: vm.lotes
                Card {
                    id: lote
                    required property var modelData
                    required property int index
                    objectName: "lote_" + index
                    padding: 12
                    radius: 8
                    Layout.fillWidth: true

                    RowLayout {
                        Layout.fillWidth: true
                        ColumnLayout {
                            spacing: 0
                            Layout.fillWidth: true
                            Text {
                                objectName: "nombreLote"
                                text: lote.modelData.nombre
                                font.pixelSize: 13
                                font.weight: 500
                                color: Common.onSurface
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                            Text {
                                objectName: "detalleLote"
                                text: lote.modelData.detalle
                                font.pixelSize: 11
                                color: Common.onSurfaceVariant
                            }
                        }
                        BotonIcono {
                            objectName: "botonValidar"
                            text: "Validar lote"
                            iconName: "verified"
                            enabled: lote.modelData.validarHabilitado
                            onClicked: vm.validar(lote.modelData.id)
                        }
                    }
                }
            }
        }
    }
}
