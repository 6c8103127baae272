/*
 * Turns a toggle into a connect or a disconnect, unless busy.
 */
#include "ui/ShellVpnControl.h"

#include "base/Async.h"

void ShellVpnControl::toggleConnection()
{
    if (isBusy())
        return;
    Async::fireAndForget(isConnected() ? disconnect() : connectSelected());
}
