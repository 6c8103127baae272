import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import "."

// The shared single-line input: outlined, an icon at its start, an optional control at its
// end, a label above it and a hint inside while it is empty. Its validator runs when the
// enclosing form validates (validate()); the error shows under the input and colours the
// outline until the next validation clears it.
ColumnLayout {
    id: field
    property alias text: input.text
    property string label: ""
    property string hint: ""
    property string prefixIcon: ""
    // A control at the end (a show-password eye, a clear button).
    property Component suffix: null
    property bool obscureText: false
    property int inputMethodHints: Qt.ImhNone
    // function(text) -> error text, or "" / null / undefined when the text is fine.
    property var validator: null
    property string errorText: ""
    readonly property alias input: input
    readonly property bool hasError: errorText !== ""
    readonly property color errorColor: Material.theme === Material.Dark ? "#F2B8B5" : "#B3261E"
    signal edited(string text)
    spacing: 4

    function validate() {
        const error = validator ? validator(input.text) : ""
        errorText = error ? String(error) : ""
        return errorText === ""
    }

    Label {
        objectName: "customTextFieldLabel"
        visible: field.label !== ""
        text: field.label
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: field.hasError ? field.errorColor : (input.activeFocus ? Material.primary : Material.hintTextColor)
    }

    TextField {
        id: input
        objectName: "customTextFieldInput"
        Layout.fillWidth: true
        placeholderText: field.hint
        echoMode: field.obscureText ? TextInput.Password : TextInput.Normal
        inputMethodHints: field.inputMethodHints
        leftPadding: field.prefixIcon !== "" ? 48 : 16
        rightPadding: suffixHolder.item ? suffixHolder.item.width + 24 : 16
        topPadding: 12
        bottomPadding: 12
        verticalAlignment: TextInput.AlignVCenter
        Accessible.name: field.label !== "" ? field.label : field.hint
        onTextEdited: field.edited(text)

        background: Rectangle {
            objectName: "customTextFieldOutline"
            implicitHeight: 48
            radius: 8
            color: Material.theme === Material.Dark ? "#2b2930" : "white"
            border.width: input.activeFocus ? 2 : 1
            border.color: field.hasError ? field.errorColor
                                         : (input.activeFocus ? Material.primary
                                                              : Qt.rgba(Material.foreground.r, Material.foreground.g,
                                                                        Material.foreground.b, 0.5))
        }

        MaterialIcon {
            visible: field.prefixIcon !== ""
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            name: field.prefixIcon
            size: 20
            color: Material.hintTextColor
        }

        Loader {
            id: suffixHolder
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: field.suffix
        }
    }

    Label {
        objectName: "customTextFieldError"
        visible: field.hasError
        Layout.fillWidth: true
        leftPadding: 16
        text: field.errorText
        textFormat: Text.PlainText
        color: field.errorColor
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
}
