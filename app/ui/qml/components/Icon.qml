import QtQuick
import Orvanta

// A Material icon by name, drawn from the Material Icons font. A name ending in "_outlined" draws
// the outline of the glyph: the installed font carries the filled set only.
Text {
    id: icon
    property string name
    property real size: 24
    property color iconColor: Common.onSurfaceVariant
    readonly property bool outlined: name.endsWith("_outlined")

    text: outlined ? name.slice(0, name.length - "_outlined".length) : name
    font.family: Common.iconFont
    font.pixelSize: size
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    color: outlined ? "transparent" : iconColor
    style: outlined ? Text.Outline : Text.Normal
    styleColor: iconColor
    Accessible.ignored: true
}
