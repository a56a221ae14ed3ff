pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Orvanta

// One report's table on the "Reportes" view: its title over its rows, as tall as its rows (the view
// around it scrolls).
ColumnLayout {
    id: bloque
    property alias titulo: encabezado.text
    property alias modelo: tabla.modelo
    property alias prefijoFila: tabla.prefijoFila
    property alias nombreTabla: tabla.objectName
    property alias textoVacio: tabla.textoVacio
    spacing: 4
    Layout.fillWidth: true

    Text {
        id: encabezado
        font.pixelSize: 15
        font.weight: 600
        color: Common.onSurface
    }
    DataTable {
        id: tabla
        ajustarAlto: true
        altoEncabezado: 32
        altoFila: 32
        Layout.fillWidth: true
    }
}
