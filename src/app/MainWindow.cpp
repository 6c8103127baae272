/*
 * Launches the root view, moves the contents of its window under a QML monitor item, and then
 * shows, raises and closes that window. When the launch gives no window or the monitor cannot be
 * built, _window stays null and the later calls do nothing.
 */
#include "app/MainWindow.h"

#include "base/Console.h"
#include "ui/shell/QuorviaApp.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QVariant>

QUrl MainWindow::performanceMonitorView()
{
    return QUrl(QStringLiteral("qrc:/quorvia/PerformanceMonitor.qml"));
}

MainWindow::MainWindow(std::unique_ptr<QuorviaApp> rootView, QObject* parent) : QObject(parent)
{
    if (!rootView)
        rootView = std::make_unique<QuorviaApp>();
    _app = rootView.release();
    _window = _app->launch();
    if (_window)
        wrapContentInMonitor();
}

MainWindow::~MainWindow()
{
    // After destroyWindow() has had its deferred deletion run, the pointer reads null and this
    // delete does nothing.
    delete _app.data();
}

void MainWindow::wrapContentInMonitor()
{
    QQuickItem* frameContent = _window->contentItem();
    // Listed before the monitor joins the frame, so the monitor is not later moved into its own
    // holder.
    const QList<QQuickItem*> items = frameContent->childItems();
    QQmlComponent component(&_app->engine(), performanceMonitorView());
    // Creation is split in two so that the monitor already has its parents when completeCreate()
    // finishes its bindings and completion handlers.
    QObject* created = component.beginCreate(_app->engine().rootContext());
    _monitor = qobject_cast<QQuickItem*>(created);
    if (!_monitor) {
        // The root may exist without being a QQuickItem; if nothing was created, deleting null is
        // harmless.
        delete created;
        Console::print(QStringLiteral("[MainWindow] ") + component.errorString());
        // No half window: the start reports the failure instead.
        _window->hide();
        _window = nullptr;
        return;
    }
    // The first parent owns the object's lifetime, the second places it in the visual scene.
    _monitor->setParent(_window);
    _monitor->setParentItem(frameContent);
    component.completeCreate();
    // The frame's items move under the monitor unchanged: their anchors follow the holder,
    // which fills the window as the frame's content item did.
    QQuickItem* holder = _monitor->property("content").value<QQuickItem*>();
    for (QQuickItem* item : items)
        item->setParentItem(holder);
}

void MainWindow::applyWindowOptions()
{
    // A normal title bar with its buttons; full screen, maximised and minimised all left. The
    // frame keeps its own title and the colour of its theme.
    _window->setFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                      | Qt::WindowCloseButtonHint);
    _window->setWindowState(Qt::WindowNoState);
    _window->resize(1200, 800);
    if (const QScreen* screen = _window->screen() ? _window->screen() : QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // For an available area of 1920x1040 at the origin, the centre (959, 519) less (600, 400)
        // puts the window at (359, 119).
        _window->setPosition(available.center() - QPoint(_window->width() / 2, _window->height() / 2));
    }
    _window->setMinimumSize(QSize(800, 600));
}

void MainWindow::show()
{
    if (!_window)
        return;
    applyWindowOptions();
    _window->show();
    _window->requestActivate();
}

void MainWindow::bringToFront()
{
    if (!_window)
        return;
    // Clears the minimised bit alone, so a maximised window comes back maximised; unlike show(),
    // size and position are left as the user had them.
    if (_window->windowStates() & Qt::WindowMinimized)
        _window->setWindowStates(_window->windowStates() & ~Qt::WindowMinimized);
    _window->show();
    _window->raise();
    _window->requestActivate();
}

void MainWindow::showClosingDialog(bool chinese)
{
    if (!_window || !_monitor)
        return;
    // Functions declared in QML take their untyped arguments as QVariant, hence the wrapped bool.
    QMetaObject::invokeMethod(_monitor, "showClosingDialog", Q_ARG(QVariant, chinese));
}

bool MainWindow::isClosingDialogShown() const
{
    return _window && _monitor && _monitor->property("closing").toBool();
}

void MainWindow::destroyWindow()
{
    // Deletion waits for the event loop, so a handler of the window that is still running can
    // return first.
    if (_app)
        _app->deleteLater();
}

QWindow* MainWindow::window() const
{
    return _window.data();
}

QQuickWindow* MainWindow::quickWindow() const
{
    return _window.data();
}

QQuickItem* MainWindow::monitor() const
{
    return _monitor.data();
}
