import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Orvanta

// "Subir FIEL / CSD" for one RFC: the two files from the system's choosers and the key's password.
// The password goes from its field straight to the view-model; the field is emptied when the dialog
// closes.
Dialog {
    id: dialogo
    objectName: "dialogoFiel"
    title: "Subir FIEL / CSD"
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    // While the key is being checked and sealed the dialog stays: its outcome is about to arrive.
    closePolicy: vm.subiendo ? Popup.NoAutoClose : Popup.CloseOnEscape

    FielDialogModel {
        id: vm
        objectName: "modeloFiel"
        ventana: App
        onCerrar: dialogo.close()
    }

    property bool revelada: false

    function abrirPara(rfcId, rfc) {
        olvidarContrasena()
        vm.abrir(rfcId, rfc)
        open()
    }

    function olvidarContrasena() {
        contrasena.clear()
        revelada = false
    }

    onClosed: olvidarContrasena()

    ColumnLayout {
        spacing: 8
        width: 380

        Text {
            objectName: "rfcFiel"
            text: "RFC: " + vm.rfc
            font.pixelSize: 13
            font.weight: Font.Medium
            color: Common.onSurface
        }
        BotonIcono {
            objectName: "botonSeleccionarCer"
            text: "Seleccionar .cer"
            relleno: true
            enabled: !vm.subiendo
            onClicked: selectorCer.open()
        }
        CampoConEtiqueta {
            etiqueta: "Archivo .cer"
            nombreCampo: "campoCer"
            text: vm.rutaCer
            readOnly: true
            Layout.preferredWidth: 360
        }
        BotonIcono {
            objectName: "botonSeleccionarKey"
            text: "Seleccionar .key"
            relleno: true
            enabled: !vm.subiendo
            onClicked: selectorKey.open()
        }
        CampoConEtiqueta {
            etiqueta: "Archivo .key"
            nombreCampo: "campoKey"
            text: vm.rutaKey
            readOnly: true
            Layout.preferredWidth: 360
        }
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: false
            Layout.preferredWidth: 360
            Text {
                text: "Contraseña del .key"
                font.pixelSize: 12
                color: Common.onSurfaceVariant
            }
            TextField {
                id: contrasena
                objectName: "campoContrasena"
                echoMode: dialogo.revelada ? TextInput.Normal : TextInput.Password
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                rightPadding: 44
                Accessible.name: "Contraseña del .key"
                Layout.fillWidth: true
                onAccepted: if (!vm.subiendo) vm.subir(contrasena)

                ToolButton {
                    objectName: "botonRevelar"
                    anchors.right: parent.right
                    y: parent.topPadding + (parent.height - parent.topPadding - parent.bottomPadding - height) / 2
                    implicitWidth: 40
                    implicitHeight: 40
                    padding: 8
                    focusPolicy: Qt.NoFocus
                    Accessible.name: dialogo.revelada ? "Ocultar contraseña" : "Mostrar contraseña"
                    ToolTip.visible: hovered
                    ToolTip.delay: 500
                    ToolTip.text: Accessible.name
                    contentItem: Icon {
                        name: dialogo.revelada ? "visibility_off" : "visibility"
                        size: 20
                    }
                    onClicked: dialogo.revelada = !dialogo.revelada
                }
            }
        }
        ProgressBar {
            objectName: "progresoFiel"
            indeterminate: true
            visible: vm.subiendo
            Layout.preferredWidth: 360
        }
        Text {
            objectName: "mensajeFiel"
            text: vm.mensaje
            visible: text !== ""
            color: vm.mensajeEsError ? Common.error : Common.onSurface
            font.pixelSize: 12
            wrapMode: Text.Wrap
            Layout.preferredWidth: 360
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            objectName: "botonCancelarFiel"
            text: "Cancelar"
            flat: true
            enabled: !vm.subiendo
            font.capitalization: Font.MixedCase
            onClicked: dialogo.close()
        }
        BotonIcono {
            objectName: "botonSubir"
            text: "Subir"
            relleno: true
            enabled: !vm.subiendo
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            onClicked: vm.subir(contrasena)
        }
    }

    FileDialog {
        id: selectorCer
        objectName: "selectorCer"
        title: "Selecciona el certificado (.cer)"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Certificado (*.cer *.CER)"]
        onAccepted: vm.elegirCer(selectedFile)
    }
    FileDialog {
        id: selectorKey
        objectName: "selectorKey"
        title: "Selecciona la llave privada (.key)"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Llave privada (*.key *.KEY)"]
        onAccepted: vm.elegirKey(selectedFile)
    }
}
