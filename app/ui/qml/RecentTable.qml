import QtQuick
import QtQuick.Controls

// The recent-documents table. Columns are as wide as their widest text; the table scrolls sideways
// by itself when its card is narrower than that.
Flickable {
    id: tabla
    objectName: "tablaRecientes"
    property var filas: []

    readonly property int margen: 8
    readonly property int separacion: 16
    readonly property var anchos: [
        Math.max(32, ancho("", "Estado")),
        ancho("uuid", "UUID"),
        ancho("emisor", "Emisor"),
        ancho("receptor", "Receptor"),
        ancho("total", "Total"),
        ancho("fecha", "Fecha")
    ]

    function ancho(clave, encabezado) {
        var w = encabezadoMetrica.advanceWidth(encabezado)
        if (clave !== "") {
            for (var i = 0; i < filas.length; ++i)
                w = Math.max(w, celdaMetrica.advanceWidth(filas[i][clave]))
        }
        return Math.ceil(w) + 1
    }

    FontMetrics { id: encabezadoMetrica; font.pixelSize: 12; font.weight: 500 }
    FontMetrics { id: celdaMetrica; font.pixelSize: 12 }

    implicitHeight: columna.implicitHeight + (contentWidth > width ? 10 : 0)
    contentWidth: columna.implicitWidth + 2 * margen
    contentHeight: columna.implicitHeight
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.horizontal: ScrollBar {
        policy: tabla.contentWidth > tabla.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        padding: 2
        background: Item {}
        contentItem: Rectangle {
            implicitHeight: 6
            radius: 3
            color: parent.pressed ? "#9e9e9e" : "#c8cfc9"
        }
    }

    Column {
        id: columna
        x: tabla.margen

        Row {
            spacing: tabla.separacion
            height: 40
            Repeater {
                model: ["Estado", "UUID", "Emisor", "Receptor", "Total", "Fecha"]
                Text {
                    required property string modelData
                    required property int index
                    text: modelData
                    width: tabla.anchos[index]
                    height: 40
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: 12
                    font.weight: 500
                    color: Common.onSurfaceVariant
                }
            }
        }

        Repeater {
            model: tabla.filas
            delegate: Item {
                id: fila
                required property var modelData
                required property int index
                objectName: "reciente_" + index
                width: columna.width
                height: 44

                Rectangle {
                    width: parent.width
                    height: 1
                    color: Common.bordeColor
                }
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: tabla.separacion
                    Item {
                        width: tabla.anchos[0]
                        height: 32
                        SemaforoBadge { valor: fila.modelData.semaforo }
                    }
                    Repeater {
                        model: ["uuid", "emisor", "receptor", "total", "fecha"]
                        Text {
                            required property string modelData
                            required property int index
                            objectName: "celda_" + modelData
                            text: fila.modelData[modelData]
                            width: tabla.anchos[index + 1]
                            anchors.verticalCenter: parent.verticalCenter
                            font.pixelSize: 12
                            color: Common.onSurface
                        }
                    }
                }
            }
        }
    }
}
