import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta

// A text field with its label above it (the Material text field of this Qt has no floating label).
// `campo` is the field itself, for focus and for reading it from C++.
ColumnLayout {
    id: raiz
    property alias etiqueta: etiqueta.text
    property alias text: entrada.text
    property alias readOnly: entrada.readOnly
    property alias nombreCampo: entrada.objectName
    property alias campo: entrada
    signal aceptado()

    spacing: 0
    // A layout inside a layout fills its width unless told otherwise; these fields have set widths.
    Layout.fillWidth: false

    Text {
        id: etiqueta
        font.pixelSize: 12
        color: Common.onSurfaceVariant
    }
    TextField {
        id: entrada
        selectByMouse: true
        Layout.fillWidth: true
        Accessible.name: raiz.etiqueta
        onAccepted: raiz.aceptado()
    }
}
