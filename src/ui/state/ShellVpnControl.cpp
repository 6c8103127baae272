/*
 * Derives a default button action and snapshot from the virtual getters alone: a press while busy
 * is ignored, and the snapshot's status is only ever connected or disconnected, never
 * transitional.
 */
#include "ui/state/ShellVpnControl.h"

#include "base/Async.h"

void ShellVpnControl::toggleConnection()
{
    if (isBusy())
        return;
    Async::fireAndForget(isConnected() ? disconnect() : connectSelected());
}

VpnViewState ShellVpnControl::viewState() const
{
    VpnViewState state;
    state.status = isConnected() ? VpnStatus::connected : VpnStatus::disconnected;
    state.warmedUp = isConnected();
    state.errorMessage = errorMessage();
    state.inCooldown = inCooldown();
    state.selectedServer = selectedServer();
    if (isConnected())
        state.connectedServer = selectedServer();
    return state;
}
