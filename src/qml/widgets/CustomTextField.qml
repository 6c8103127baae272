import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import "."

// The shared single-line input: outlined, an icon at its start, an optional control at its
// end and a floating label: inside the input while it is empty and unfocused, on the outline
// at its top once it has the focus or a text. The hint shows while the input is empty and the
// label is not in its place (or there is no label). Its validator runs when the enclosing form
// validates (validate()); the error shows under the input and colours the outline, and while it
// shows every change of the text checks again, so it goes as soon as the text is right. Enter in
// the input emits submitted().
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
    readonly property color fillColor: Material.theme === Material.Dark ? "#2b2930" : "white"
    readonly property bool labelFloats: label !== "" && (input.activeFocus || input.text !== "" || input.preeditText !== "")
    signal edited(string text)
    signal submitted()
    spacing: 4

    function validate() {
        const error = validator ? validator(input.text) : ""
        errorText = error ? String(error) : ""
        return errorText === ""
    }

    TextField {
        id: input
        objectName: "customTextFieldInput"
        Layout.fillWidth: true
        // Room above the outline for the floated label's upper half.
        Layout.topMargin: field.label !== "" ? 8 : 0
        placeholderText: field.label === "" || field.labelFloats ? field.hint : ""
        echoMode: field.obscureText ? TextInput.Password : TextInput.Normal
        inputMethodHints: field.inputMethodHints
        leftPadding: field.prefixIcon !== "" ? 48 : 16
        rightPadding: suffixHolder.item ? suffixHolder.item.width + 24 : 16
        topPadding: 12
        bottomPadding: 12
        verticalAlignment: TextInput.AlignVCenter
        Accessible.name: field.label !== "" ? field.label : field.hint
        onTextEdited: field.edited(text)
        onTextChanged: if (field.hasError) field.validate()
        onAccepted: field.submitted()

        background: Rectangle {
            objectName: "customTextFieldOutline"
            implicitHeight: 48
            radius: 8
            color: field.fillColor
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

        // The label: where the text goes while it rests, on the outline's top edge (over a
        // patch of the fill that breaks the line) once it floats.
        Rectangle {
            objectName: "customTextFieldLabelPatch"
            visible: field.label !== ""
            x: floating.x - 4
            y: -1
            width: floating.width + 8
            height: 4
            color: field.fillColor
            opacity: field.labelFloats ? 1 : 0
        }
        Label {
            id: floating
            objectName: "customTextFieldLabel"
            visible: field.label !== ""
            text: field.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            width: Math.min(implicitWidth, input.width - x - 12)
            x: field.labelFloats ? 12 : input.leftPadding
            y: field.labelFloats ? -height / 2 : (input.height - height) / 2
            font.pixelSize: field.labelFloats ? 12 : input.font.pixelSize
            color: field.hasError ? field.errorColor : (input.activeFocus ? Material.primary : Material.hintTextColor)
            Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
            Behavior on y { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
            Behavior on font.pixelSize { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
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
