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
        ventana: app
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

        ScrollView {
            id: desplazable
            objectName: "contenedorTabla"
            clip: true
            contentWidth: Math.max(availableWidth, tabla.implicitWidth)
            Layout.fillWidth: true
            Layout.fillHeight: true

            Card {
                id: tabla
                objectName: "tablaRfcs"
                padding: 0
                spacing: 0
                width: desplazable.contentWidth

                readonly property int margen: 10
                readonly property int separacion: 20
                // Column widths: the RFC as wide as the widest one, the razón social takes what is left.
                readonly property int anchoRfc: Math.max(metricaRfc.advanceWidth("XXXX000000XXX"),
                                                         metricaEncabezado.advanceWidth("RFC")) + 2
                readonly property int anchoTipo: Math.max(metricaCelda.advanceWidth("receptor"),
                                                          metricaEncabezado.advanceWidth("Tipo")) + 2
                readonly property int anchoFiel: 18 + 4 + metricaFiel.advanceWidth("Con FIEL") + 2
                readonly property int anchoActivo: 56
                readonly property int anchoAcciones: 84
                readonly property int anchoFijo: anchoRfc + anchoTipo + anchoFiel + anchoActivo + anchoAcciones
                                                 + 5 * separacion + 2 * margen
                readonly property int anchoRazon: Math.max(160, width - anchoFijo)
                implicitWidth: anchoFijo + 160

                FontMetrics { id: metricaEncabezado; font.pixelSize: 12; font.weight: Font.Medium }
                FontMetrics { id: metricaRfc; font.pixelSize: 13; font.weight: Font.Medium }
                FontMetrics { id: metricaCelda; font.pixelSize: 12 }
                FontMetrics { id: metricaFiel; font.pixelSize: 11 }

                Row {
                    objectName: "encabezado"
                    leftPadding: tabla.margen
                    rightPadding: tabla.margen
                    spacing: tabla.separacion
                    height: 44
                    Repeater {
                        model: [
                            ["RFC", tabla.anchoRfc], ["Razón Social", tabla.anchoRazon], ["Tipo", tabla.anchoTipo],
                            ["FIEL", tabla.anchoFiel], ["Activo", tabla.anchoActivo], ["Acciones", tabla.anchoAcciones]
                        ]
                        Text {
                            required property var modelData
                            text: modelData[0]
                            width: modelData[1]
                            height: 44
                            verticalAlignment: Text.AlignVCenter
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            color: Common.onSurfaceVariant
                        }
                    }
                }

                Repeater {
                    model: vm.filas
                    delegate: Item {
                        id: fila
                        required property var modelData
                        required property int index
                        objectName: "fila_" + index
                        implicitWidth: tabla.width
                        implicitHeight: 52
                        Layout.fillWidth: true

                        Rectangle {
                            width: parent.width
                            height: 1
                            color: Common.bordeColor
                        }
                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            leftPadding: tabla.margen
                            spacing: tabla.separacion

                            Text {
                                objectName: "celdaRfc"
                                text: fila.modelData.rfc
                                width: tabla.anchoRfc
                                anchors.verticalCenter: parent.verticalCenter
                                font.pixelSize: 13
                                font.weight: Font.Medium
                                color: Common.onSurface
                            }
                            Text {
                                objectName: "celdaRazonSocial"
                                text: fila.modelData.razonSocial
                                width: tabla.anchoRazon
                                anchors.verticalCenter: parent.verticalCenter
                                elide: Text.ElideRight
                                font.pixelSize: 12
                                color: Common.onSurface
                            }
                            Text {
                                objectName: "celdaTipo"
                                text: fila.modelData.tipo
                                width: tabla.anchoTipo
                                anchors.verticalCenter: parent.verticalCenter
                                font.pixelSize: 12
                                color: Common.onSurface
                            }
                            Row {
                                width: tabla.anchoFiel
                                spacing: 4
                                anchors.verticalCenter: parent.verticalCenter
                                Icon {
                                    objectName: "iconoFiel"
                                    name: fila.modelData.fielIcono
                                    size: 18
                                    iconColor: fila.modelData.fielColor
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Text {
                                    objectName: "celdaFiel"
                                    text: fila.modelData.fielTexto
                                    anchors.verticalCenter: parent.verticalCenter
                                    font.pixelSize: 11
                                    color: Common.onSurface
                                }
                            }
                            Item {
                                width: tabla.anchoActivo
                                height: 40
                                anchors.verticalCenter: parent.verticalCenter
                                Switch {
                                    objectName: "switchActivo"
                                    anchors.verticalCenter: parent.verticalCenter
                                    x: -8
                                    checked: fila.modelData.activo
                                    Accessible.name: "Activo " + fila.modelData.rfc
                                    onToggled: vm.cambiarActivo(fila.modelData.id, checked)
                                }
                            }
                            Row {
                                width: tabla.anchoAcciones
                                spacing: 4
                                anchors.verticalCenter: parent.verticalCenter
                                BotonAccion {
                                    objectName: "botonSubirFiel"
                                    iconName: "upload_file"
                                    iconColor: Common.info
                                    ayuda: "Subir FIEL"
                                    onClicked: dialogoFiel.abrirPara(fila.modelData.id, fila.modelData.rfc)
                                }
                                BotonAccion {
                                    objectName: "botonEliminar"
                                    iconName: "delete"
                                    iconColor: Common.error
                                    ayuda: "Eliminar"
                                    onClicked: vm.eliminar(fila.modelData.id)
                                }
                            }
                        }
                    }
                }

                Text {
                    objectName: "sinRfcs"
                    visible: vm.filas.length === 0
                    text: "Aún no hay RFC registrados. Usa «+ Nuevo RFC» para agregar el primero."
                    font.pixelSize: 13
                    color: Common.onSurfaceVariant
                    topPadding: 16
                    bottomPadding: 20
                    leftPadding: tabla.margen
                }
            }
        }
    }

    NuevoRfcDialog { id: nuevoRfc }
    FielDialog { id: dialogoFiel }
}
