import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Material
import Quorvia.State 1.0

// A message at the bottom of the window, 3 s unless told otherwise, with an optional action;
// its kind ("green", "red", "orange" or neutral) gives its colours in the theme.
Popup {
    id: bar
    objectName: "snackBar"
    property string message: ""
    property string kind: "neutral"
    // Theme.dark named so that a bar on screen follows a change of the theme mode.
    readonly property color tint: Theme.dark ? Theme.noticeBackground(kind) : Theme.noticeBackground(kind)
    readonly property color textColor: Theme.dark ? Theme.noticeText(kind) : Theme.noticeText(kind)
    property string actionText: ""
    property var _action: null
    // Guarded: reads null once the object that gave the action is gone.
    property QtObject _actionOwner: null
    property bool _hasActionOwner: false
    readonly property int defaultDurationMs: 3000
    // A long text (an error page quoted whole) is cut after this many lines, so that the bar
    // never covers the window.
    readonly property int maximumLines: 4
    x: (parent ? (parent.width - width) / 2 : 0)
    y: (parent ? parent.height - height - 24 : 0)
    // Above the dialogs that report through it: a modal one would otherwise swallow the action's tap.
    z: 100
    width: Math.min(560, parent ? parent.width - 48 : 560)
    closePolicy: Popup.NoAutoClose
    // A notice whose text is cleared goes with it: no empty bar is left standing.
    onMessageChanged: if (message === "") close()
    background: Rectangle { color: bar.tint; radius: 6 }
    contentItem: RowLayout {
        spacing: 12
        Text {
            objectName: "snackBarMessage"
            text: bar.message
            textFormat: Text.PlainText
            color: bar.textColor
            wrapMode: Text.Wrap
            maximumLineCount: bar.maximumLines
            elide: Text.ElideRight
            font.pixelSize: 14
            Layout.fillWidth: true
        }
        Button {
            objectName: "snackBarAction"
            visible: bar.actionText !== ""
            flat: true
            text: bar.actionText
            font.bold: true
            Material.foreground: bar.textColor
            onClicked: bar.runAction()
        }
    }

    // durationMs, actionText, action and owner are optional; action is called without
    // arguments, and only while its owner (when one is given) still exists.
    // An empty text shows nothing and leaves a notice that is being read where it is.
    function show(text, noticeKind, durationMs, actionText, action, owner) {
        if (!text)
            return
        message = text
        kind = noticeKind || "neutral"
        bar.actionText = actionText || ""
        _action = action || null
        _actionOwner = owner || null
        _hasActionOwner = !!owner
        hideTimer.interval = durationMs > 0 ? durationMs : defaultDurationMs
        open()
        hideTimer.restart()
    }

    function runAction() {
        const action = _action
        const ownerGone = _hasActionOwner && !_actionOwner
        close()
        if (action && !ownerGone)
            action()
    }

    Timer { id: hideTimer; objectName: "snackBarTimer"; interval: bar.defaultDurationMs; onTriggered: bar.close() }
}
