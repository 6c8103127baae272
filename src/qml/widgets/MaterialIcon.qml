import QtQuick
import QtQuick.Layouts

// One Material icon, drawn from the icon font by its name.
Text {
    property string name: ""
    property int size: 20
    text: name
    textFormat: Text.PlainText
    font.family: "Material Icons"
    font.pixelSize: size
    // A square of its size in a layout: the name's letters are no measure of the glyph.
    Layout.preferredWidth: size
    Layout.preferredHeight: size
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignHCenter
}
