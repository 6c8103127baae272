#pragma once

#include "ui/shell/QuorviaApp.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <memory>

class QQuickItem;
class QQuickWindow;
class QWindow;

// The client's one window: the root view's frame, its content inside the pass-through
// performance monitor (which also draws the closing notice of the exit), and the window
// options of start-up. Owns the root view, which lives as long as the window.
class MainWindow : public QObject
{
    Q_OBJECT
public:
    // rootView: the root view to show; the product's own when none is given. Launches it.
    explicit MainWindow(std::unique_ptr<QuorviaApp> rootView = nullptr, QObject* parent = nullptr);
    ~MainWindow() override;

    // Applies the window options, then makes it resizable and shows and focuses it.
    void show();
    // Restores a minimised window and brings it to the front, active.
    void bringToFront();
    // The closing notice, in Chinese or English.
    void showClosingDialog(bool chinese);
    bool isClosingDialogShown() const;
    // Removes the root view with its window (deleted on the next loop pass).
    void destroyWindow();

    // Nothing once destroyed, or when the frame could not be loaded.
    QWindow* window() const;
    QQuickWindow* quickWindow() const;
    // The pass-through view around the frame's content.
    QQuickItem* monitor() const;
    QuorviaApp* rootView() const { return _app.data(); }

    static QUrl performanceMonitorView();

private:
    void wrapContentInMonitor();
    void applyWindowOptions();

    QPointer<QuorviaApp> _app;
    QPointer<QQuickWindow> _window;
    QPointer<QQuickItem> _monitor;
};
