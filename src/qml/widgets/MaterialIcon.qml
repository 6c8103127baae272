import QtQuick
import QtQuick.Layouts
import "OutlinedIcons.js" as OutlinedIcons

// One Material icon by its name: a filled one drawn from the icon font, an outlined one
// ("home_outlined") from its path.
Text {
    id: icon
    property string name: ""
    property int size: 20
    readonly property string outlinePath: OutlinedIcons.path(name)
    text: outlinePath === "" ? name : ""
    textFormat: Text.PlainText
    font.family: "Material Icons"
    font.pixelSize: size
    // A square of its size in a layout: the name's letters are no measure of the glyph.
    Layout.preferredWidth: size
    Layout.preferredHeight: size
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignHCenter

    // Only an outlined icon pays for a canvas.
    Loader {
        anchors.centerIn: parent
        active: icon.outlinePath !== ""
        sourceComponent: Canvas {
            objectName: "outlinedIconCanvas"
            width: icon.size
            height: icon.size
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.scale(width / 24, height / 24)
                ctx.fillStyle = icon.color
                ctx.fillRule = Qt.WindingFill
                ctx.path = icon.outlinePath
                ctx.fill()
            }
            Connections {
                target: icon
                function onColorChanged() { requestPaint() }
                function onOutlinePathChanged() { requestPaint() }
            }
        }
    }
}
