import QtQuick
import QtQuick.Layouts
import Orvanta

// A block of a view: surface colour, rounded corners and the shared border; children stack in a
// column inside the padding.
Rectangle {
    id: card
    property int padding: 16
    property alias spacing: box.spacing
    default property alias content: box.data

    color: Common.surface
    radius: 10
    border.width: Common.bordeWidth
    border.color: Common.bordeColor
    implicitWidth: box.implicitWidth + 2 * padding
    implicitHeight: box.implicitHeight + 2 * padding

    ColumnLayout {
        id: box
        anchors.fill: parent
        anchors.margins: card.padding
        spacing: 8
    }
}
