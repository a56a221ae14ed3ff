import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Orvanta

ApplicationWindow {
    id: ventana
    objectName: "ventana"
    title: "Orvanta Desktop"
    width: 1200
    height: 750
    visible: true
    color: Common.surface

    Material.theme: Material.Light
    Material.primary: Common.primary
    Material.accent: Common.primary
    Material.background: Common.surface
    Material.foreground: Common.onSurface

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        UpdateBanner {
            objectName: "banner"
            visible: App.mostrarBanner
            Layout.fillWidth: true
        }

        RowLayout {
            spacing: 0
            Layout.fillWidth: true
            Layout.fillHeight: true

            Rectangle {
                objectName: "riel"
                color: Common.surfaceContainer
                implicitWidth: Math.max(70, rail.implicitWidth)
                Layout.fillHeight: true
                NavRail {
                    id: rail
                    anchors.fill: parent
                }
            }

            Rectangle {
                objectName: "divisor"
                implicitWidth: 1
                color: Common.outlineVariant
                Layout.fillHeight: true
            }

            Item {
                objectName: "contenido"
                Layout.fillWidth: true
                Layout.fillHeight: true

                Loader {
                    id: vistaActual
                    objectName: "vistaActual"
                    anchors.fill: parent
                    anchors.margins: 16

                    // The view of the selected destination, always a fresh instance.
                    function reconstruir() {
                        active = false
                        source = App.fuenteVista
                        active = true
                        App.vistaConstruida()
                    }
                }
            }
        }
    }

    Connections {
        target: App
        function onReconstruir() { vistaActual.reconstruir() }
        function onPedirXml(vista) { selectorXml.abrirPara(vista) }
        function onPedirCarpetaXml(vista) { selectorCarpeta.abrirPara(vista) }
    }

    UpdateDialog {}

    // The one picker of CFDI files; the import view that opens it receives the choice, if that view
    // still exists when the user chooses.
    FileDialog {
        id: selectorXml
        objectName: "selectorArchivos"
        property var destino: null
        title: "Selecciona archivos XML de CFDI"
        fileMode: FileDialog.OpenFiles
        nameFilters: ["Archivos XML (*.xml *.XML)"]
        function abrirPara(vista) {
            destino = vista
            open()
        }
        onAccepted: if (destino) destino.importar(selectedFiles)
    }

    // The folder picker of the same view: every XML file of the chosen folder and its subfolders.
    FolderDialog {
        id: selectorCarpeta
        objectName: "selectorCarpeta"
        property var destino: null
        title: "Selecciona una carpeta con archivos XML de CFDI"
        function abrirPara(vista) {
            destino = vista
            open()
        }
        onAccepted: if (destino) destino.importarCarpeta(selectedFolder)
    }

    Aviso {}

    Component.onCompleted: vistaActual.reconstruir()
}
