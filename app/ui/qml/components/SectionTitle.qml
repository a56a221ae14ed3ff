import QtQuick
import Orvanta

Text {
    font.pixelSize: 20
    font.bold: true
    color: Common.primary
    Accessible.role: Accessible.Heading
    Accessible.name: text
}
