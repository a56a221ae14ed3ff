import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta

// The progress of a view's running job: a bar that fills with done/total (moving on its own while the
// total is not known), "12/500 · quedan 3 min" beside it, and "Cancelar" when the job can stop between
// items.
RowLayout {
    id: raiz
    required property ViewModel modelo
    spacing: 12
    visible: raiz.modelo.progresoVisible

    ProgressBar {
        objectName: "progreso"
        indeterminate: raiz.modelo.progresoTotal <= 0
        from: 0
        to: Math.max(1, raiz.modelo.progresoTotal)
        value: raiz.modelo.progresoHecho
        Layout.preferredWidth: 400
    }
    Text {
        objectName: "textoAvance"
        text: raiz.modelo.textoAvance
        visible: text !== ""
        font.pixelSize: 12
        color: Common.onSurfaceVariant
    }
    Button {
        objectName: "botonCancelar"
        text: "Cancelar"
        flat: true
        visible: raiz.modelo.cancelable
        onClicked: raiz.modelo.cancelar()
    }
}
