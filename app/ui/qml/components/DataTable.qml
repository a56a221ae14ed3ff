import QtQuick
import QtQuick.Controls
import Orvanta

// The table of every view: a header and the rows of a TableModel. Columns fit the width (the model
// decides how: see TableModel::repartir); nothing scrolls sideways. Rows are a ListView, so only the
// rows in sight have delegates, also when the table is as tall as all its rows and the view around it
// scrolls: then the list covers just the part of the table inside that view's viewport.
//
// A cell is a text unless the view hands a Component for its column's `tipo` in `delegados`; such a
// component declares `property var fila` (the row: its index and every field by name) and
// `property var columna` (the column's description), and is sized to the cell.
Item {
    id: tabla
    property var modelo: null
    property var delegados: ({})
    property string prefijoFila: "fila_"
    property int margen: 8
    property int altoEncabezado: 40
    property int altoFila: 44
    // As tall as all its rows (the view around it scrolls), or filling its height and scrolling its
    // own rows.
    property bool ajustarAlto: false
    property string textoVacio: ""
    property string nombreVacio: "sinFilas"
    property alias lista: lista

    readonly property var columnas: modelo ? modelo.columnas : []
    readonly property var reparto: modelo ? modelo.repartir(naturales(columnas), width - 2 * margen)
                                          : ({ "anchos": [], "separacion": 16 })
    readonly property var anchos: reparto.anchos
    readonly property int separacion: reparto.separacion
    readonly property int anchoOcupado: {
        var suma = 2 * margen
        for (var i = 0; i < anchos.length; ++i) suma += anchos[i] + (i > 0 ? separacion : 0)
        return suma
    }

    // With `ajustarAlto`, the Flickable that scrolls the table (found when the table is complete), and
    // the rows of the table inside its viewport, in pixels from the first row.
    property Item desplazador: null
    property real ventanaInicio: 0
    property real ventanaAlto: lista.count * altoFila

    // Any Flickable (a ScrollView's or a list's): told apart by what it has, not by its type.
    function desplazable(o) { return o.contentY !== undefined && o.flicking !== undefined }

    function buscarDesplazador() {
        for (var p = tabla.parent; p; p = p.parent) {
            if (desplazable(p))
                return p
        }
        return null
    }

    function actualizarVentana() {
        var total = lista.count * altoFila
        var inicio = 0
        var alto = total
        if (ajustarAlto && desplazador) {
            var arriba = tabla.mapToItem(desplazador, 0, altoEncabezado).y
            inicio = Math.min(Math.max(0, -arriba), total)
            alto = Math.max(0, Math.min(total, desplazador.height - arriba) - inicio)
        }
        ventanaInicio = inicio
        ventanaAlto = alto
        if (ajustarAlto)
            lista.contentY = lista.originY + inicio
    }

    Component.onCompleted: {
        if (ajustarAlto)
            desplazador = buscarDesplazador()
        actualizarVentana()
    }
    onHeightChanged: actualizarVentana()
    onYChanged: actualizarVentana()
    onAjustarAltoChanged: actualizarVentana()
    Connections {
        target: tabla.desplazador
        function onContentYChanged() { tabla.actualizarVentana() }
        function onHeightChanged() { tabla.actualizarVentana() }
        function onContentHeightChanged() { tabla.actualizarVentana() }
    }
    Connections {
        target: lista
        enabled: tabla.ajustarAlto
        function onCountChanged() { tabla.actualizarVentana() }
        // The list puts itself back at its start when its model resets; the window says where it is.
        function onContentYChanged() {
            if (lista.contentY !== lista.originY + tabla.ventanaInicio)
                tabla.actualizarVentana()
        }
    }

    // The height that shows every row.
    readonly property int altoContenido: altoEncabezado + lista.count * altoFila
                                         + (vacio.visible ? vacio.implicitHeight : 0)
    implicitHeight: ajustarAlto ? altoContenido : altoEncabezado + (vacio.visible ? vacio.implicitHeight : 0)

    function naturales(cols) {
        var out = []
        for (var i = 0; i < cols.length; ++i) {
            var c = cols[i]
            var w = metricaEncabezado.advanceWidth(c.titulo)
            if (c.ancho > 0)
                w = Math.max(w, c.ancho)
            else
                w = Math.max(w, (c.resaltada ? metricaResaltada : metricaCelda).advanceWidth(c.muestra))
            out.push(Math.ceil(w) + 1)
        }
        return out
    }

    FontMetrics { id: metricaEncabezado; font.pixelSize: 12; font.weight: Font.Medium }
    FontMetrics { id: metricaCelda; font.pixelSize: 12 }
    FontMetrics { id: metricaResaltada; font.pixelSize: 13; font.weight: Font.Medium }

    Component {
        id: textoCelda
        Text {
            property var fila: null
            property var columna: null
            objectName: columna ? columna.objeto : ""
            text: fila && columna && fila[columna.rol] !== undefined ? fila[columna.rol] : ""
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            font.pixelSize: columna && columna.resaltada ? 13 : 12
            font.weight: columna && columna.resaltada ? Font.Medium : Font.Normal
            color: Common.onSurface
        }
    }

    // The rows load cell components handed over by the views, so this file cannot bind its components
    // to it (pragma ComponentBehavior: Bound): Qt 6.4 then refuses to create them in a row. The
    // delegates below reach the table through its id, which they always see at run time.
    // qmllint disable unqualified
    Row {
        id: encabezado
        objectName: "encabezado"
        x: tabla.margen
        height: tabla.altoEncabezado
        spacing: tabla.separacion
        Repeater {
            model: tabla.columnas
            Text {
                required property var modelData
                required property int index
                text: modelData.titulo
                width: tabla.anchos[index] || 0
                height: tabla.altoEncabezado
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                font.pixelSize: 12
                font.weight: Font.Medium
                color: Common.onSurfaceVariant
            }
        }
    }

    ListView {
        id: lista
        objectName: "filas"
        y: tabla.altoEncabezado + (tabla.ajustarAlto ? tabla.ventanaInicio : 0)
        width: tabla.width
        height: tabla.ajustarAlto ? tabla.ventanaAlto : Math.max(0, tabla.height - y)
        interactive: !tabla.ajustarAlto
        clip: !tabla.ajustarAlto
        boundsBehavior: Flickable.StopAtBounds
        model: tabla.modelo
        // With `ajustarAlto` the view around the table scrolls, never the list by itself.
        ScrollBar.vertical: ScrollBar { policy: tabla.ajustarAlto ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded }

        delegate: Item {
            id: fila
            required property int index
            required property var model
            objectName: tabla.prefijoFila + index
            width: lista.width
            height: tabla.altoFila

            Rectangle {
                width: parent.width
                height: 1
                color: Common.bordeColor
            }
            Row {
                x: tabla.margen
                height: parent.height
                spacing: tabla.separacion
                Repeater {
                    model: tabla.columnas
                    Loader {
                        required property var modelData
                        required property int index
                        width: tabla.anchos[index] || 0
                        height: tabla.altoFila
                        sourceComponent: tabla.delegados[modelData.tipo] || textoCelda
                        onLoaded: {
                            item.columna = modelData
                            item.fila = Qt.binding(function() { return fila.model })
                        }
                    }
                }
            }
        }
    }

    // qmllint enable unqualified

    Text {
        id: vacio
        objectName: tabla.nombreVacio
        y: tabla.altoEncabezado
        visible: tabla.textoVacio !== "" && lista.count === 0
        text: tabla.textoVacio
        font.pixelSize: 13
        color: Common.onSurfaceVariant
        topPadding: 16
        bottomPadding: 20
        leftPadding: tabla.margen
    }
}
