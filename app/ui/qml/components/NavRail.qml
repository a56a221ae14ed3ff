pragma ComponentBehavior: Bound

import QtQuick
import Orvanta

// The narrow navigation rail: icon in a pill, label below, one destination selected.
Item {
    id: rail
    implicitWidth: 80

    Column {
        anchors.top: parent.top
        anchors.topMargin: 12
        width: parent.width
        spacing: 12

        Repeater {
            model: App.destinos
            delegate: Item {
                id: destino
                required property var modelData
                required property int index
                readonly property bool selected: App.indiceSeleccionado === index
                objectName: "destino_" + index
                width: rail.width
                height: 56
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.label
                Accessible.selected: selected

                Rectangle {
                    id: pill
                    width: 56
                    height: 32
                    radius: 16
                    anchors.top: parent.top
                    anchors.horizontalCenter: parent.horizontalCenter
                    color: destino.selected ? Common.secondaryContainer
                                            : (area.containsMouse ? Qt.rgba(0, 0, 0, 0.06) : "transparent")
                    Icon {
                        objectName: "icono"
                        anchors.centerIn: parent
                        name: destino.selected ? destino.modelData.iconoSeleccionado : destino.modelData.icono
                        size: 24
                        iconColor: destino.selected ? Common.onSecondaryContainer : Common.onSurfaceVariant
                    }
                }
                Text {
                    objectName: "etiqueta"
                    anchors.top: pill.bottom
                    anchors.topMargin: 4
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: destino.modelData.label
                    font.pixelSize: 12
                    font.weight: destino.selected ? Font.DemiBold : Font.Medium
                    color: destino.selected ? Common.onSurface : Common.onSurfaceVariant
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: App.navegar(destino.index)
                }
            }
        }
    }
}
