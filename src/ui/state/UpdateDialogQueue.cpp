/*
 * Updates go through show(), which defers to the event loop and only then checks the stop flag,
 * the navigator and the holds, so changes made in between count. A blocked update takes the single
 * _pending slot, replacing an older one, and goes through show() again when a frame is built or
 * the last hold ends.
 */
#include "ui/state/UpdateDialogQueue.h"

#include "base/Console.h"
#include "ui/state/UpdateInfoVariant.h"

#include <QTimer>

UpdateDialogQueue::UpdateDialogQueue(QObject* parent) : QObject(parent) {}

void UpdateDialogQueue::show(const UpdateInfo& info)
{
    // After the current frame, so that an update published during a build never opens a dialog
    // inside that build.
    QTimer::singleShot(0, this, [this, info] {
        if (_stopped)
            return;
        if (!_navigatorReady) {
            Console::print(QStringLiteral("UpdateService: Navigator not ready, storing pending update"));
            _pending = info;
            return;
        }
        if (held()) {
            Console::print(QStringLiteral("UpdateService: Another dialog is open, keeping the update until it closes"));
            _pending = info;
            return;
        }
        // A forced update is sent with dismissible false.
        emit dialogRequested(UpdateInfoVariant::toVariant(info), !info.forceUpdate);
    });
}

void UpdateDialogQueue::showPending()
{
    if (!_pending)
        return;
    const UpdateInfo info = *_pending;
    // Emptying the slot keeps a second call from queuing the same update twice; show() stores it
    // again if it is still blocked.
    _pending.reset();
    show(info);
}

void UpdateDialogQueue::frameBuilt()
{
    QTimer::singleShot(0, this, [this] { showPending(); });
}

bool UpdateDialogQueue::setNavigatorReady(bool ready)
{
    if (_navigatorReady == ready)
        return false;
    _navigatorReady = ready;
    return true;
}

void UpdateDialogQueue::release()
{
    if (_holds == 0)
        return;
    if (--_holds == 0)
        showPending();
}
