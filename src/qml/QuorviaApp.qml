import QtQuick
import QtQuick.Controls.Material
import Quorvia.State 1.0
import "shell"
import "widgets"

// The application frame: the root navigator with the splash as its home view, the two named
// routes, the light and dark themes and the localisation of the UI language.
ApplicationWindow {
    id: window
    objectName: "quorviaWindow"
    width: 1200
    height: 800
    minimumWidth: 800
    minimumHeight: 600
    // Shown by the start-up once it has placed the window, so that it never appears elsewhere first.
    visible: false
    title: AppState.title

    readonly property bool dark: AppState.darkMode
    readonly property var appLocalizations: AppState.appLocalizations
    readonly property color seed: "#E53935"
    // The named routes; no view of the client opens one by name.
    readonly property var routes: ({
        "/vpn-diagnostic": "help/VpnDiagnosticScreen.qml",
        "/user_dashboard": "account/UserDashboardScreen.qml"
    })

    Material.theme: dark ? Material.Dark : Material.Light
    Material.primary: seed
    Material.accent: seed
    color: dark ? "#1c1b1f" : "#ffffff"
    Behavior on color { ColorAnimation { duration: 200 } }

    // The cards and raised buttons of every view follow the theme mode through Theme.
    Binding { target: Theme; property: "dark"; value: window.dark }

    onAppLocalizationsChanged: AppState.frameBuilt()
    onDarkChanged: AppState.frameBuilt()

    function replaceWith(screen) {
        const url = screen === "MainScreen" ? "shell/MainScreen.qml" : "signin/LoginScreen.qml"
        navigator.replace(null, url, {}, StackView.Immediate)
    }

    function showSplash() {
        navigator.replace(null, splashComponent, {}, StackView.Immediate)
    }

    function openRoute(route) {
        if (routes[route] !== undefined)
            navigator.push(routes[route])
    }

    // A page of its own above the current one (the two-factor page): it slides in over the
    // current view from the right edge, and popView slides it back out the same way.
    function pushView(url) {
        navigator.slidingOver(() => navigator.push(url))
    }

    function popView() {
        if (navigator.depth > 1)
            navigator.slidingOver(() => navigator.pop())
    }

    // A page that reports a result (the checkout): it is pushed with its properties and
    // emits finished() once its "result" is set; leaving it by its back control reports none.
    function pushPageForResult(url, properties) {
        return navigator.push(url, properties)
    }

    function closeRoute() {
        if (navigator.depth > 1)
            navigator.pop()
    }

    // The window's bottom band a notice now shows in (0 without one): a dialog that reports
    // through the bar keeps above it.
    readonly property real noticeBand: snackBar.visible ? Math.max(0, height - snackBar.y) : 0

    function showSnackBar(text, color) {
        snackBar.show(text, color)
    }

    function showTimedSnackBar(text, color, durationMs) {
        snackBar.show(text, color, durationMs)
    }

    function dismissSnackBar() {
        snackBar.close()
    }

    // The screens' dialog host: the view (its file under the views' root, without ".qml") above
    // the content, modal; it reports the user's choice by its "choice" when it closes, and goes
    // once closed.
    function openScreenDialog(view, properties, dismissible) {
        const component = Qt.createComponent(view + ".qml")
        if (component.status !== Component.Ready) {
            console.warn("openScreenDialog:", view, component.errorString())
            return null
        }
        const initial = Object.assign({ dismissible: dismissible }, properties)
        const dialog = component.createObject(window.contentItem, initial)
        if (!dialog)
            return null
        // A dialog still open when the window goes is taken down with it.
        dialog.closed.connect(() => { if (dialog && dialog.parent) dialog.destroy() })
        dialog.open()
        return dialog
    }

    // action: a function called when the user taps actionText, while owner still exists.
    function showActionSnackBar(text, color, durationMs, actionText, action, owner) {
        snackBar.show(text, color, durationMs, actionText, action, owner)
    }

    function openUpdateDialog(updateInfo, dismissible) {
        const dialog = updateDialogComponent.createObject(window.contentItem, {
            updateInfo: updateInfo, dismissible: dismissible })
        dialog.open()
        return dialog
    }

    StackView {
        id: navigator
        objectName: "navigator"
        anchors.fill: parent
        initialItem: splashComponent
        Component.onCompleted: AppState.navigatorReady = true

        // The stack's own push and pop time, so that both kinds of page move alike.
        readonly property int slideDuration: 200
        // The page comes in from a full width to the right and goes back there; the view
        // below does not move and stays drawn until the page covers it.
        readonly property Transition slideInFromRight: Transition {
            NumberAnimation { property: "x"; from: navigator.width; to: 0; duration: navigator.slideDuration }
        }
        readonly property Transition slideOutToRight: Transition {
            NumberAnimation { property: "x"; from: 0; to: navigator.width; duration: navigator.slideDuration }
        }
        readonly property Transition stayBelow: Transition {
            PauseAnimation { duration: navigator.slideDuration }
        }

        // Runs one push or pop with the slide-over transitions; the stack starts its transition
        // inside the call, so its own transitions are back in place for the named routes after it.
        function slidingOver(operation) {
            const own = [pushEnter, pushExit, popEnter, popExit]
            pushEnter = slideInFromRight
            pushExit = stayBelow
            popEnter = stayBelow
            popExit = slideOutToRight
            operation()
            pushEnter = own[0]
            pushExit = own[1]
            popEnter = own[2]
            popExit = own[3]
        }
    }

    Connections {
        target: AppState
        function onUpdateDialogRequested(updateInfo, dismissible) { window.openUpdateDialog(updateInfo, dismissible) }
    }

    Component {
        id: splashComponent
        SplashScreen {
            onNavigateTo: (screen) => window.replaceWith(screen)
        }
    }

    Component {
        id: updateDialogComponent
        UpdateDialog {
            onSnackBarRequested: (text, color) => window.showSnackBar(text, color)
        }
    }

    SnackBar { id: snackBar }

    Component.onCompleted: AppState.frameBuilt()
}
