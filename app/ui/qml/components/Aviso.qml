import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvanta

// A notice at the foot of the window. Outcomes stay until read; failures ("❌") until closed.
Rectangle {
    id: aviso
    objectName: "aviso"
    visible: App.aviso !== ""
    radius: 4
    color: Common.inverseSurface
    width: Math.min(parent.width - 32, fila.implicitWidth + 32)
    height: fila.implicitHeight + 12
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 16
    anchors.horizontalCenter: parent.horizontalCenter

    RowLayout {
        id: fila
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 12
        Text {
            objectName: "textoAviso"
            text: App.aviso
            color: Common.inverseOnSurface
            font.pixelSize: 14
            elide: Text.ElideRight
            Layout.fillWidth: true
            Layout.maximumWidth: 800
        }
        Button {
            text: "Cerrar"
            flat: true
            topInset: 0
            bottomInset: 0
            implicitHeight: 36
            Material.foreground: Common.inversePrimary
            font.capitalization: Font.MixedCase
            onClicked: App.cerrarAviso()
        }
    }

    Timer {
        interval: 10000
        running: aviso.visible && !App.aviso.startsWith("❌")
        onTriggered: App.cerrarAviso()
    }
}
