import QtQuick
import QtQuick.Controls
import "widgets"

// A pass-through view: its only child is the root view's content, shown unchanged. It also
// carries the closing notice of the exit path, drawn above the root view and its dialogs.
Item {
    id: monitor
    anchors.fill: parent
    readonly property Item content: holder
    property bool closing: false
    property bool chinese: false

    function showClosingDialog(useChinese) {
        chinese = useChinese
        closing = true
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    Rectangle {
        objectName: "closingDialog"
        // Above the frame's open dialogs as well, which live in the window's overlay.
        parent: monitor.closing && monitor.Overlay.overlay ? monitor.Overlay.overlay : monitor
        z: 1000
        anchors.fill: parent
        visible: monitor.closing
        color: "#80000000"
        // Modal: swallows every click, and a click outside does not close it.
        MouseArea { anchors.fill: parent; hoverEnabled: true }

        Rectangle {
            anchors.centerIn: parent
            width: 360
            height: 180
            radius: 8
            color: "white"
            Column {
                anchors.centerIn: parent
                spacing: 12
                BusySpinner { anchors.horizontalCenter: parent.horizontalCenter }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: monitor.chinese ? "正在关闭应用" : "Closing Application"
                    font.pointSize: 18
                    font.bold: true
                }
                Text {
                    width: 320
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: monitor.chinese ? "请稍候，正在安全断开连接并清理..."
                                          : "Please wait while we safely disconnect and clean up..."
                    font.pointSize: 14
                    color: "grey"
                }
            }
        }
    }
}
