import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvanta

// The "RFC" destination: the registered RFCs, their e.firma and the actions on each one.
Item {
    id: vista
    objectName: "vista_rfc"

    RfcViewModel {
        id: vm
        objectName: "modeloRfc"
        ventana: App
        onConfirmar: confirmarEliminacion.open()
    }

    // An icon button of a table row; its tooltip doubles as its accessible name.
    component BotonAccion: ToolButton {
        id: boton
        property string iconName
        property color iconColor
        property string ayuda
        implicitWidth: 40
        implicitHeight: 40
        padding: 8
        Accessible.name: ayuda
        ToolTip.visible: hovered
        ToolTip.delay: 500
        ToolTip.text: ayuda
        contentItem: Icon {
            name: boton.iconName
            size: 22
            iconColor: boton.iconColor
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 12
        visible: !vm.fallo

        RowLayout {
            Layout.fillWidth: true
            SectionTitle {
                objectName: "tituloSeccion"
                text: "RFC registrados"
            }
            Item { Layout.fillWidth: true }
            BotonIcono {
                objectName: "botonNuevoRfc"
                text: "+ Nuevo RFC"
                iconName: "add"
                relleno: true
                onClicked: nuevoRfc.abrir()
            }
        }

        // As tall as its rows, and no taller than the view: then its rows scroll.
        Card {
            objectName: "tablaRfcs"
            padding: 0
            spacing: 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            Layout.preferredHeight: tabla.altoContenido
            Layout.maximumHeight: tabla.altoContenido

            DataTable {
                id: tabla
                objectName: "contenedorTabla"
                modelo: vm.tabla
                margen: 10
                altoEncabezado: 44
                altoFila: 52
                textoVacio: "Aún no hay RFC registrados. Usa «+ Nuevo RFC» para agregar el primero."
                nombreVacio: "sinRfcs"
                Layout.fillWidth: true
                Layout.fillHeight: true
                delegados: ({ "fiel": celdaFiel, "activo": celdaActivo, "acciones": celdaAcciones })
            }
        }
        Item { Layout.fillHeight: true }
    }

    Component {
        id: celdaFiel
        Item {
            id: celda
            property var fila: null
            property var columna: null
            Row {
                spacing: 4
                anchors.verticalCenter: parent.verticalCenter
                Icon {
                    objectName: "iconoFiel"
                    name: celda.fila ? celda.fila.fielIcono : ""
                    size: 18
                    iconColor: celda.fila ? celda.fila.fielColor : "transparent"
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "celdaFiel"
                    text: celda.fila ? celda.fila.fielTexto : ""
                    anchors.verticalCenter: parent.verticalCenter
                    font.pixelSize: 11
                    color: Common.onSurface
                }
            }
        }
    }

    // The cells are created by DataTable's rows, so this file cannot bind its components to it (pragma
    // ComponentBehavior: Bound): Qt 6.4 then refuses to create them there. They reach the view-model
    // through its id, which they always see at run time.
    // qmllint disable unqualified
    Component {
        id: celdaActivo
        Item {
            id: celda
            property var fila: null
            property var columna: null
            Switch {
                objectName: "switchActivo"
                anchors.verticalCenter: parent.verticalCenter
                x: -8
                checked: celda.fila ? celda.fila.activo : false
                Accessible.name: "Activo " + (celda.fila ? celda.fila.rfc : "")
                onToggled: vm.cambiarActivo(celda.fila.id, checked)
            }
        }
    }

    Component {
        id: celdaAcciones
        Item {
            id: celda
            property var fila: null
            property var columna: null
            Row {
                spacing: 4
                anchors.verticalCenter: parent.verticalCenter
                BotonAccion {
                    objectName: "botonSubirFiel"
                    iconName: "upload_file"
                    iconColor: Common.info
                    ayuda: "Subir FIEL"
                    onClicked: dialogoFiel.abrirPara(celda.fila.id, celda.fila.rfc)
                }
                BotonAccion {
                    objectName: "botonEliminar"
                    iconName: "delete"
                    iconColor: Common.error
                    ayuda: "Eliminar"
                    onClicked: vm.pedirEliminar(celda.fila.id)
                }
            }
        }
    }
    // qmllint enable unqualified

    ConfirmarDialog {
        id: confirmarEliminacion
        prefijo: "EliminarRfc"
        texto: vm.textoConfirmacion
        onAceptado: vm.confirmarEliminar()
        onCancelado: vm.cancelarEliminar()
    }

    NuevoRfcDialog { id: nuevoRfc }
    FielDialog { id: dialogoFiel }
}
