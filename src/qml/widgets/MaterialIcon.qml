import QtQuick

// One Material icon, drawn from the icon font by its name.
Text {
    property string name: ""
    property int size: 20
    text: name
    textFormat: Text.PlainText
    font.family: "Material Icons"
    font.pixelSize: size
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignHCenter
}
