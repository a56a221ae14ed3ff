import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta

ScrollView {
    id: vista
    objectName: "vista_dashboard"
    clip: true
    contentWidth: availableWidth

    DashboardViewModel { id: vm }

    Component {
        id: badge
        Item {
            id: celdaBadge
            property var fila: null
            property var columna: null
            SemaforoBadge {
                anchors.verticalCenter: parent.verticalCenter
                valor: celdaBadge.fila ? celdaBadge.fila.semaforo : ""
            }
        }
    }

    ColumnLayout {
        width: vista.availableWidth
        spacing: 16
        visible: !vm.fallo

        SectionTitle { text: "Dashboard" }

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Repeater {
                model: vm.tarjetas
                KpiCard {
                    required property var modelData
                    required property int index
                    objectName: "kpi_" + index
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    titulo: modelData.titulo
                    valor: modelData.valor
                    acento: modelData.color
                    icono: modelData.icono
                }
            }
        }

        RowLayout {
            spacing: 12
            Layout.fillWidth: true

            Card {
                spacing: 12
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop

                Text {
                    text: "Distribución por semáforo"
                    font.pixelSize: 15
                    font.weight: 600
                    color: Common.onSurface
                }
                Repeater {
                    model: vm.distribucion
                    RowLayout {
                        id: filaDistribucion
                        required property var modelData
                        spacing: 12
                        Layout.fillWidth: true
                        SemaforoBadge { valor: filaDistribucion.modelData.semaforo }
                        ColumnLayout {
                            spacing: 0
                            Layout.fillWidth: true
                            Text {
                                text: filaDistribucion.modelData.nombre
                                font.pixelSize: 13
                                font.weight: 500
                                color: Common.onSurface
                            }
                            Text {
                                objectName: "distribucion_" + filaDistribucion.modelData.semaforo
                                text: filaDistribucion.modelData.detalle
                                font.pixelSize: 12
                                color: Common.onSurfaceVariant
                            }
                        }
                    }
                }
            }

            Card {
                spacing: 12
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop

                Text {
                    text: "Documentos recientes"
                    font.pixelSize: 15
                    font.weight: 600
                    color: Common.onSurface
                }
                DataTable {
                    objectName: "tablaRecientes"
                    modelo: vm.recientes
                    prefijoFila: "reciente_"
                    ajustarAlto: true
                    Layout.fillWidth: true
                    delegados: ({ "semaforo": badge })
                }
            }
        }
    }
}
