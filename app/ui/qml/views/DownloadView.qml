import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Orvanta

// The "Descargas" destination: the scheduler's card above, the manual download by dates below.
ScrollView {
    id: vista
    objectName: "vista_descargas"
    clip: true
    contentWidth: availableWidth

    DownloadViewModel {
        id: vm
        objectName: "modeloDescargas"
        ventana: App
    }

    // A drop-down with its label above it.
    component Desplegable: ColumnLayout {
        id: campo
        property alias etiqueta: etiqueta.text
        property alias combo: combo
        property alias model: combo.model
        property alias textRole: combo.textRole
        property alias valueRole: combo.valueRole
        property alias nombreCampo: combo.objectName
        property int ancho: 140
        spacing: 0
        Layout.fillWidth: false
        Layout.alignment: Qt.AlignBottom

        Text {
            id: etiqueta
            font.pixelSize: 12
            color: Common.onSurfaceVariant
        }
        ComboBox {
            id: combo
            Accessible.name: campo.etiqueta
            Layout.preferredWidth: campo.ancho
            // The arrow from the icon font, as every other icon of the window.
            indicator: Icon {
                x: combo.width - width - 8
                y: combo.topPadding + (combo.availableHeight - height) / 2
                name: "arrow_drop_down"
                size: 24
                iconColor: combo.enabled ? Common.onSurfaceVariant : Common.outlineVariant
            }
        }
    }

    ColumnLayout {
        width: vista.availableWidth
        spacing: 16
        visible: !vm.fallo

        SectionTitle {
            objectName: "tituloSeccion"
            text: "Descarga Masiva SAT"
        }

        Card {
            objectName: "tarjetaAutomatica"
            padding: 20
            spacing: 8
            Layout.fillWidth: true

            Text {
                text: "Descarga automática"
                font.pixelSize: 16
                font.weight: 600
                color: Common.onSurface
            }
            Text {
                text: "Configura descargas que se ejecutan automáticamente mientras el programa esté activo, según la frecuencia elegida."
                font.pixelSize: 13
                color: Common.onSurfaceVariant
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Switch {
                objectName: "switchPlanificador"
                text: "Descarga automática activa (mientras la app esté abierta)"
                checked: vm.planificadorActivo
                Accessible.name: text
                onToggled: vm.toggleScheduler(checked)
            }
            RowLayout {
                spacing: 8
                Desplegable {
                    id: rfcAuto
                    etiqueta: "RFC"
                    nombreCampo: "rfcAuto"
                    ancho: 320
                    model: vm.rfcs
                    textRole: "etiqueta"
                    valueRole: "id"
                }
                Desplegable {
                    id: tipoAuto
                    etiqueta: "Tipo"
                    nombreCampo: "tipoAuto"
                    model: vm.tipos
                }
                Desplegable {
                    id: frecuenciaAuto
                    etiqueta: "Frecuencia"
                    nombreCampo: "frecuenciaAuto"
                    model: vm.frecuencias
                }
                // A switch rather than a check box: the check box's mark is an image whose texture Qt 6.4
                // keeps after the window has gone.
                Switch {
                    id: metadatosAuto
                    objectName: "metadatosAuto"
                    text: "También metadatos"
                    Accessible.name: text
                    Layout.alignment: Qt.AlignBottom
                }
                BotonIcono {
                    objectName: "botonAgregar"
                    text: "Agregar"
                    iconName: "add"
                    Layout.alignment: Qt.AlignBottom
                    Layout.bottomMargin: 6
                    background: Rectangle {
                        implicitHeight: 40
                        radius: 20
                        color: Common.surfaceContainer
                        border.width: 1
                        border.color: Common.outlineVariant
                    }
                    onClicked: vm.agregarAuto(rfcAuto.combo.currentIndex >= 0 ? rfcAuto.combo.currentValue : "",
                                              tipoAuto.combo.currentText, frecuenciaAuto.combo.currentText,
                                              metadatosAuto.checked)
                }
            }

            Text {
                objectName: "sinConfigs"
                visible: vm.configs.length === 0
                text: vm.textoSinConfigs
                font.pixelSize: 13
                color: Common.onSurfaceVariant
            }
            ColumnLayout {
                objectName: "listaConfigs"
                spacing: 8
                Layout.fillWidth: true

                // Its buttons reach the view-model by id, marked for qmllint line by line: this file
                // cannot bind its components (see the cells at the end).
                Repeater {
                    model: vm.configs
                    Card {
                        id: config
                        required property var modelData
                        required property int index
                        objectName: "config_" + index
                        padding: 12
                        radius: 8
                        Layout.fillWidth: true

                        RowLayout {
                            Layout.fillWidth: true
                            ColumnLayout {
                                spacing: 0
                                Layout.fillWidth: true
                                Text {
                                    objectName: "tituloConfig"
                                    text: config.modelData.titulo
                                    font.pixelSize: 13
                                    font.weight: 500
                                    color: Common.onSurface
                                }
                                Text {
                                    objectName: "detalleConfig"
                                    text: config.modelData.detalle
                                    font.pixelSize: 11
                                    color: Common.onSurfaceVariant
                                }
                                Text {
                                    objectName: "resultadoConfig"
                                    text: config.modelData.resultado
                                    font.pixelSize: 11
                                    color: config.modelData.colorResultado
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                }
                            }
                            Switch {
                                objectName: "metadatosConfig"
                                text: "Metadatos"
                                checked: config.modelData.metadatos
                                Accessible.name: "Metadatos " + config.modelData.titulo
                                onToggled: vm.toggleMetadatos(config.modelData.id, checked) // qmllint disable unqualified
                            }
                            Switch {
                                objectName: "switchConfig"
                                checked: config.modelData.activo
                                Accessible.name: "Activa " + config.modelData.titulo
                                onToggled: vm.toggle(config.modelData.id, checked) // qmllint disable unqualified
                            }
                            ToolButton {
                                id: borrar
                                objectName: "botonEliminarConfig"
                                implicitWidth: 40
                                implicitHeight: 40
                                padding: 8
                                Accessible.name: "Eliminar"
                                ToolTip.visible: hovered
                                ToolTip.delay: 500
                                ToolTip.text: "Eliminar"
                                contentItem: Icon {
                                    name: "delete_outline"
                                    size: 22
                                    iconColor: Common.error
                                }
                                onClicked: confirmarEliminacion.preguntar(config.modelData.id, config.modelData.confirmacion) // qmllint disable unqualified
                            }
                        }
                    }
                }
            }
        }

        Card {
            objectName: "tarjetaManual"
            padding: 20
            spacing: 8
            Layout.fillWidth: true

            Text {
                text: "Descarga manual por fechas"
                font.pixelSize: 16
                font.weight: 600
                color: Common.onSurface
            }
            Text {
                text: "Solicita una descarga de un rango de fechas concreto. El SAT permite máximo 1 mes por solicitud y solo los últimos 5 años."
                font.pixelSize: 13
                color: Common.onSurfaceVariant
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 8
                Desplegable {
                    id: rfcManual
                    etiqueta: "RFC"
                    nombreCampo: "rfcManual"
                    ancho: 200
                    model: vm.rfcs
                    textRole: "rfc"
                    valueRole: "id"
                }
                Desplegable {
                    id: tipoManual
                    etiqueta: "Tipo"
                    nombreCampo: "tipoManual"
                    model: vm.tipos
                }
                CampoConEtiqueta {
                    id: desde
                    etiqueta: "Desde (YYYY-MM-DD)"
                    nombreCampo: "campoDesde"
                    text: vm.desdeInicial
                    Layout.preferredWidth: 160
                    Layout.alignment: Qt.AlignBottom
                }
                CampoConEtiqueta {
                    id: hasta
                    etiqueta: "Hasta (YYYY-MM-DD)"
                    nombreCampo: "campoHasta"
                    text: vm.hastaInicial
                    Layout.preferredWidth: 160
                    Layout.alignment: Qt.AlignBottom
                }
                BotonIcono {
                    objectName: "botonDescargar"
                    text: "Descargar"
                    iconName: "download"
                    relleno: true
                    enabled: !vm.descargando
                    Layout.alignment: Qt.AlignBottom
                    Layout.bottomMargin: 6
                    onClicked: vm.descargarManual(rfcManual.combo.currentIndex >= 0 ? rfcManual.combo.currentValue : "",
                                                  tipoManual.combo.currentText, desde.text, hasta.text)
                }
            }
            Progreso {
                objectName: "avanceDescarga"
                modelo: vm
            }
            Text {
                objectName: "mensaje"
                text: vm.mensaje
                visible: text !== ""
                font.pixelSize: 13
                color: vm.colorMensaje
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        Card {
            objectName: "tarjetaSolicitudes"
            padding: 20
            spacing: 8
            Layout.fillWidth: true

            Text {
                text: "Solicitudes al SAT"
                font.pixelSize: 16
                font.weight: 600
                color: Common.onSurface
            }
            Text {
                text: "Cada solicitud queda guardada hasta que sus paquetes se importan. Las pendientes se reanudan solas con el planificador, o aquí con «Reanudar»."
                font.pixelSize: 13
                color: Common.onSurfaceVariant
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            DataTable {
                id: tablaSolicitudes
                objectName: "tablaSolicitudes"
                modelo: vm.solicitudes
                margen: 0
                ajustarAlto: true
                textoVacio: vm.textoSinSolicitudes
                nombreVacio: "sinSolicitudes"
                prefijoFila: "solicitud_"
                Layout.fillWidth: true
                delegados: ({ "reanudar": celdaReanudar })
            }
            Text {
                objectName: "mensajeSolicitudes"
                text: vm.mensajeSolicitudes
                visible: text !== ""
                font.pixelSize: 13
                color: vm.colorSolicitudes
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    ConfirmarDialog {
        id: confirmarEliminacion
        property string idConfig
        prefijo: "EliminarConfig"
        function preguntar(id, pregunta) {
            idConfig = id
            texto = pregunta
            open()
        }
        onAceptado: vm.eliminar(idConfig)
    }

    // The cells are created by DataTable's rows, so this file cannot bind its components to it (pragma
    // ComponentBehavior: Bound): Qt 6.4 then refuses to create them there. They reach the view-model
    // through its id, which they always see at run time.
    // qmllint disable unqualified
    Component {
        id: celdaReanudar
        Item {
            id: celda
            property var fila: null
            property var columna: null
            BotonIcono {
                objectName: "botonReanudar"
                anchors.verticalCenter: parent.verticalCenter
                visible: celda.fila ? celda.fila.reanudable : false
                enabled: !vm.descargando
                text: "Reanudar"
                iconName: "replay"
                onClicked: vm.reanudar(celda.fila.id)
            }
        }
    }
    // qmllint enable unqualified
}
