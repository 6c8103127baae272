#pragma once

#include <QCoroTask>
#include <QObject>
#include <functional>

class QWindow;

// VpnWindowListener: the window's close button does not close the window; it runs onClose
// (the exit path) instead. Every other window event passes untouched.
class WindowCloseGuard : public QObject
{
    Q_OBJECT
public:
    using OnClose = std::function<QCoro::Task<void>()>;

    WindowCloseGuard(QWindow* window, OnClose onClose);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OnClose _onClose;
};
