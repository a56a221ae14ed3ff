import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvanta

// A button with a Material icon before its text. `relleno` gives the raised form in the brand colour
// with white text; otherwise it is a text button in the brand colour.
Button {
    id: boton
    property string iconName
    property bool relleno: false
    readonly property color colorTexto: !enabled ? Qt.rgba(0.09, 0.11, 0.10, 0.38)
                                                 : (relleno ? "white" : Common.primary)

    flat: !relleno
    topInset: 0
    bottomInset: 0
    leftPadding: relleno ? 24 : 12
    rightPadding: relleno ? 24 : 12
    implicitHeight: 40
    Accessible.name: text

    contentItem: RowLayout {
        spacing: 8
        Icon {
            visible: boton.iconName !== ""
            name: boton.iconName
            size: 18
            iconColor: boton.colorTexto
        }
        Text {
            text: boton.text
            font.pixelSize: 14
            font.weight: Font.Medium
            color: boton.colorTexto
        }
    }

    background: Rectangle {
        implicitHeight: 40
        radius: 20
        color: boton.relleno ? (boton.enabled ? Common.primary : Qt.rgba(0.09, 0.11, 0.10, 0.12))
                             : (boton.hovered && boton.enabled ? Qt.rgba(0.04, 0.43, 0.31, 0.08) : "transparent")
        border.width: 0
    }
}
