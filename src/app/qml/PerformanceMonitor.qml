import QtQuick

// A pass-through view: its only child is the root view, shown unchanged. It also carries the
// closing notice of the exit path, drawn above the root view.
Item {
    id: monitor
    property url rootView
    property bool closing: false
    property bool chinese: false

    function showClosingDialog(useChinese) {
        chinese = useChinese
        closing = true
    }

    Loader {
        anchors.fill: parent
        source: monitor.rootView
    }

    Rectangle {
        objectName: "closingDialog"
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
