/*
 * Turns the window's close request into a detached run of the exit coroutine.
 */
#include "app/WindowCloseGuard.h"

#include "base/Async.h"

#include <QEvent>
#include <QWindow>

WindowCloseGuard::WindowCloseGuard(QWindow* window, OnClose onClose) : QObject(window), _onClose(std::move(onClose))
{
    window->installEventFilter(this);
}

bool WindowCloseGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Close)
        return QObject::eventFilter(watched, event);
    // Events start out accepted, so filtering alone would still signal consent to closing.
    event->ignore();
    if (_onClose)
        Async::fireAndForget(_onClose());
    return true;
}
