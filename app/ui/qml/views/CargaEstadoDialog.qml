pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvanta

// Before a statement is loaded: its first rows, the column found for each role with a drop-down to
// change it, and the date format. "Cargar" hands the choice to the view, unless it reads no movement:
// then the reason stays here and nothing is loaded.
Dialog {
    id: dialogo
    objectName: "dialogoCargaEstado"
    title: "Cargar estado de cuenta"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape
    width: Math.min(760, parent ? parent.width - 40 : 760)

    signal cargar(string ruta, string mapeo)

    CargaEstadoModel {
        id: vm
        objectName: "modeloCargaEstado"
        ventana: App
        onCargar: (ruta, mapeo) => dialogo.cargar(ruta, mapeo)
    }

    function abrir(archivo, cuentaId) {
        vm.abrir(archivo, cuentaId)
        open()
    }

    function aceptar() {
        if (vm.aceptar())
            close()
    }

    ColumnLayout {
        spacing: 10
        width: dialogo.availableWidth

        Text {
            objectName: "archivoCarga"
            text: vm.archivo
            font.pixelSize: 13
            font.weight: 600
            color: Common.onSurface
            Layout.fillWidth: true
            elide: Text.ElideMiddle
        }
        Text {
            text: vm.origen
            visible: text !== ""
            font.pixelSize: 12
            color: Common.onSurfaceVariant
        }

        ScrollView {
            objectName: "vistaPrevia"
            visible: vm.listo
            clip: true
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(240, tablaPrevia.implicitHeight + 16)

            Column {
                id: tablaPrevia
                spacing: 2
                Row {
                    spacing: 8
                    Repeater {
                        model: vm.encabezados
                        Text {
                            required property string modelData
                            width: 110
                            text: modelData
                            elide: Text.ElideRight
                            font.pixelSize: 12
                            font.weight: 600
                            color: Common.onSurface
                        }
                    }
                }
                Repeater {
                    model: vm.filas
                    Row {
                        id: filaPrevia
                        required property var modelData
                        required property int index
                        objectName: "filaPrevia_" + index
                        spacing: 8
                        Repeater {
                            model: filaPrevia.modelData
                            Text {
                                required property string modelData
                                width: 110
                                text: modelData
                                elide: Text.ElideRight
                                font.pixelSize: 12
                                color: Common.onSurfaceVariant
                            }
                        }
                    }
                }
            }
        }

        GridLayout {
            visible: vm.listo
            columns: 4
            columnSpacing: 12
            rowSpacing: 4
            Layout.fillWidth: true

            Repeater {
                model: vm.roles
                ColumnLayout {
                    id: rol
                    required property var modelData
                    spacing: 0
                    Text {
                        text: rol.modelData.etiqueta
                        font.pixelSize: 12
                        color: Common.onSurfaceVariant
                    }
                    ComboBox {
                        objectName: "columna_" + rol.modelData.clave
                        implicitWidth: 170
                        model: vm.opciones
                        currentIndex: rol.modelData.indice
                        Accessible.name: rol.modelData.etiqueta
                        onActivated: (indice) => vm.elegir(rol.modelData.clave, indice)
                    }
                }
            }
            ColumnLayout {
                spacing: 0
                Text {
                    text: "Formato de fecha"
                    font.pixelSize: 12
                    color: Common.onSurfaceVariant
                }
                ComboBox {
                    id: selectorFormato
                    objectName: "formatoFecha"
                    implicitWidth: 170
                    model: vm.formatos
                    currentIndex: vm.indiceFormato
                    Accessible.name: "Formato de fecha"
                    onActivated: vm.elegirFormato(selectorFormato.currentText)
                }
            }
        }

        Text {
            objectName: "errorCarga"
            text: vm.error
            visible: text !== ""
            color: Common.error
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            objectName: "botonCancelarCarga"
            text: "Cancelar"
            flat: true
            font.capitalization: Font.MixedCase
            onClicked: dialogo.close()
        }
        Button {
            objectName: "botonCargar"
            text: "Cargar"
            flat: true
            enabled: vm.listo
            font.capitalization: Font.MixedCase
            Layout.rightMargin: 16
            onClicked: dialogo.aceptar()
        }
    }
}
