#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <memory>

class QQuickView;
class QWindow;

// The client's one window: the window options of start-up and the root view inside the
// pass-through performance monitor, which also draws the closing notice of the exit.
class MainWindow : public QObject
{
    Q_OBJECT
public:
    // rootView: the root view's QML; empty for the placeholder.
    explicit MainWindow(QUrl rootView, QObject* parent = nullptr);
    ~MainWindow() override;

    // Applies the window options, then makes it resizable and shows and focuses it.
    void show();
    // Restores a minimised window and brings it to the front, active.
    void bringToFront();
    // The closing notice, in Chinese or English.
    void showClosingDialog(bool chinese);
    bool isClosingDialogShown() const;
    // Asks the window system to destroy the window (deleted on the next loop pass).
    void destroyWindow();

    // Nothing once destroyed.
    QWindow* window() const;
    QQuickView* view() const;

    static QUrl placeholderRootView();
    static QUrl performanceMonitorView();

private:
    void applyWindowOptions();

    QPointer<QQuickView> _view;
};
