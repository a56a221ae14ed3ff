import QtQuick
import QtQuick.Layouts
import Orvanta

ColumnLayout {
    id: vista
    property string titulo: App.destinos[App.indiceSeleccionado].label
    objectName: "vista_pendiente"
    spacing: 16

    SectionTitle {
        objectName: "tituloSeccion"
        text: vista.titulo
    }
    Text {
        text: "Esta sección estará disponible en una próxima versión."
        font.pixelSize: 13
        color: Common.onSurfaceVariant
    }
    Item { Layout.fillHeight: true }
}
