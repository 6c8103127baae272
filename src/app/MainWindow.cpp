#include "app/MainWindow.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QVariant>

QUrl MainWindow::placeholderRootView()
{
    return QUrl(QStringLiteral("qrc:/quorvia/app/qml/PlaceholderRootView.qml"));
}

QUrl MainWindow::performanceMonitorView()
{
    return QUrl(QStringLiteral("qrc:/quorvia/app/qml/PerformanceMonitor.qml"));
}

MainWindow::MainWindow(QUrl rootView, QObject* parent) : QObject(parent), _view(new QQuickView)
{
    _view->setResizeMode(QQuickView::SizeRootObjectToView);
    _view->setInitialProperties({{QStringLiteral("rootView"), rootView.isEmpty() ? placeholderRootView() : rootView}});
    _view->setSource(performanceMonitorView());
}

MainWindow::~MainWindow()
{
    delete _view.data();
}

void MainWindow::applyWindowOptions()
{
    // A normal title bar with its buttons; full screen, maximised and minimised all left.
    _view->setFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                    | Qt::WindowCloseButtonHint);
    _view->setWindowState(Qt::WindowNoState);
    _view->resize(1200, 800);
    if (const QScreen* screen = _view->screen() ? _view->screen() : QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        _view->setPosition(available.center() - QPoint(_view->width() / 2, _view->height() / 2));
    }
    _view->setMinimumSize(QSize(800, 600));
    _view->setColor(Qt::white);
    _view->setTitle(QStringLiteral("Quorvia"));
}

void MainWindow::show()
{
    applyWindowOptions();
    _view->show();
    _view->requestActivate();
}

void MainWindow::bringToFront()
{
    if (!_view)
        return;
    if (_view->windowStates() & Qt::WindowMinimized)
        _view->setWindowStates(_view->windowStates() & ~Qt::WindowMinimized);
    _view->show();
    _view->raise();
    _view->requestActivate();
}

void MainWindow::showClosingDialog(bool chinese)
{
    if (!_view || !_view->rootObject())
        return;
    QMetaObject::invokeMethod(_view->rootObject(), "showClosingDialog", Q_ARG(QVariant, chinese));
}

bool MainWindow::isClosingDialogShown() const
{
    return _view && _view->rootObject() && _view->rootObject()->property("closing").toBool();
}

void MainWindow::destroyWindow()
{
    if (_view)
        _view->deleteLater();
}

QWindow* MainWindow::window() const
{
    return _view.data();
}

QQuickView* MainWindow::view() const
{
    return _view.data();
}
