import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvanta

// The period of the table and the totals of the selected account in it.
ColumnLayout {
    id: raiz
    required property ConciliationViewModel vista
    spacing: 6

    Flow {
        spacing: 8
        Layout.fillWidth: true

        ColumnLayout {
            spacing: 0
            Text {
                text: "Mes"
                font.pixelSize: 12
                color: Common.onSurfaceVariant
            }
            ComboBox {
                id: selectorMes
                objectName: "selectorMes"
                implicitWidth: 160
                model: raiz.vista.meses
                currentIndex: raiz.vista.mes
                Accessible.name: "Mes"
                onActivated: function(indice) { raiz.vista.setPeriodo(indice, selectorAnio.value) }
                indicator: Icon {
                    x: selectorMes.width - width - 8
                    y: selectorMes.topPadding + (selectorMes.availableHeight - height) / 2
                    name: "arrow_drop_down"
                    size: 24
                    iconColor: Common.onSurfaceVariant
                }
            }
        }
        ColumnLayout {
            spacing: 0
            Text {
                text: "Año"
                font.pixelSize: 12
                color: Common.onSurfaceVariant
            }
            SpinBox {
                id: selectorAnio
                objectName: "selectorAnio"
                from: 2000
                to: 2100
                value: raiz.vista.anio
                enabled: raiz.vista.mes > 0
                editable: true
                textFromValue: function(valor) { return String(valor) }
                Accessible.name: "Año"
                onValueModified: raiz.vista.setPeriodo(raiz.vista.mes, value)
            }
        }
    }
    Text {
        objectName: "textoTotales"
        text: raiz.vista.textoTotales
        font.pixelSize: 13
        color: Common.onSurface
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
    Text {
        objectName: "textoConciliacion"
        text: raiz.vista.textoConciliacion
        font.pixelSize: 13
        color: Common.onSurface
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
