pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvanta

// One movement: the CFDIs matched to it (each can be undone) and, while it is not reconciled in full,
// the matcher's candidates with their scores and a field for a UUID to match it by hand.
Dialog {
    id: dialogo
    objectName: "dialogoMovimiento"
    title: "Movimiento"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape

    required property ConciliationViewModel vista

    MovimientoDetalleModel {
        id: vmDetalle
        objectName: "modeloMovimiento"
        ventana: App
        onCambio: dialogo.vista.actualizar()
    }

    function abrir(movimientoId) {
        campoUuid.text = ""
        vmDetalle.abrir(movimientoId)
        open()
    }

    ScrollView {
        implicitWidth: 640
        implicitHeight: Math.min(contenido.implicitHeight, 480)
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            id: contenido
            width: 620
            spacing: 10

            RowLayout {
                spacing: 10
                Text {
                    objectName: "resumenMovimiento"
                    text: vmDetalle.resumen
                    font.pixelSize: 13
                    color: Common.onSurface
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Rectangle {
                    color: vmDetalle.estadoColor
                    radius: 8
                    implicitWidth: etiquetaEstado.implicitWidth + 16
                    implicitHeight: etiquetaEstado.implicitHeight + 4
                    Text {
                        id: etiquetaEstado
                        objectName: "estadoMovimiento"
                        anchors.centerIn: parent
                        text: vmDetalle.estado
                        color: "white"
                        font.pixelSize: 11
                    }
                }
            }

            Text {
                text: "CFDI conciliados"
                font.pixelSize: 14
                font.weight: 600
                color: Common.onSurface
            }
            Text {
                visible: vmDetalle.conciliaciones.length === 0
                text: "Ningún CFDI conciliado."
                font.pixelSize: 12
                color: Common.onSurfaceVariant
            }
            Repeater {
                model: vmDetalle.conciliaciones
                RowLayout {
                    id: filaConciliacion
                    required property var modelData
                    required property int index
                    spacing: 8
                    Layout.fillWidth: true
                    Text {
                        objectName: "conciliacion_" + filaConciliacion.index
                        text: filaConciliacion.modelData.uuid + " · " + filaConciliacion.modelData.emisor
                              + " · Total " + filaConciliacion.modelData.total
                              + " · Conciliado " + filaConciliacion.modelData.monto
                              + " · " + filaConciliacion.modelData.tipo
                        font.pixelSize: 12
                        color: Common.onSurface
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Button {
                        objectName: "deshacer_" + filaConciliacion.index
                        text: "Deshacer"
                        flat: true
                        font.capitalization: Font.MixedCase
                        onClicked: vmDetalle.deshacer(filaConciliacion.modelData.id)
                    }
                }
            }

            Text {
                visible: !vmDetalle.conciliado
                text: "Candidatos"
                font.pixelSize: 14
                font.weight: 600
                color: Common.onSurface
            }
            Text {
                visible: !vmDetalle.conciliado && vmDetalle.candidatos.length === 0
                text: "El matching no encuentra CFDI candidatos para este movimiento."
                font.pixelSize: 12
                color: Common.onSurfaceVariant
            }
            Repeater {
                model: vmDetalle.conciliado ? [] : vmDetalle.candidatos
                RowLayout {
                    id: filaCandidato
                    required property var modelData
                    required property int index
                    spacing: 8
                    Layout.fillWidth: true
                    Text {
                        objectName: "candidato_" + filaCandidato.index
                        text: filaCandidato.modelData.uuid + " · " + filaCandidato.modelData.emisor
                              + " · " + filaCandidato.modelData.fecha
                              + " · Total " + filaCandidato.modelData.total
                              + " · Puntuación " + filaCandidato.modelData.score
                        font.pixelSize: 12
                        color: Common.onSurface
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    Button {
                        objectName: "conciliar_" + filaCandidato.index
                        text: "Conciliar"
                        flat: true
                        font.capitalization: Font.MixedCase
                        onClicked: vmDetalle.conciliar(filaCandidato.modelData.id)
                    }
                }
            }

            RowLayout {
                visible: !vmDetalle.conciliado
                spacing: 8
                CampoConEtiqueta {
                    id: campoUuid
                    etiqueta: "UUID del CFDI"
                    nombreCampo: "campoUuid"
                    Layout.preferredWidth: 360
                    onAceptado: vmDetalle.conciliarUuid(campoUuid.text)
                }
                Button {
                    objectName: "botonConciliarUuid"
                    text: "Conciliar por UUID"
                    flat: true
                    font.capitalization: Font.MixedCase
                    Layout.alignment: Qt.AlignBottom
                    onClicked: vmDetalle.conciliarUuid(campoUuid.text)
                }
            }

            Text {
                objectName: "mensajeMovimiento"
                text: vmDetalle.mensaje
                visible: text !== ""
                color: vmDetalle.colorMensaje !== "" ? vmDetalle.colorMensaje : Common.onSurface
                font.pixelSize: 12
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            objectName: "botonCerrarMovimiento"
            text: "Cerrar"
            flat: true
            font.capitalization: Font.MixedCase
            Layout.rightMargin: 16
            onClicked: dialogo.close()
        }
    }
}
