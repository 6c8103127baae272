/*
 * Adapts a VpnProvider to the shell's interface by forwarding calls and re-emitting its changed
 * signal; values are read from the provider on each call, so nothing is cached here. The
 * constructor takes ownership, and the provider is used without a null check, so it must be given
 * a non-null one.
 */
#include "ui/state/VpnProviderShellControl.h"

#include "models/VpnStatus.h"
#include "providers/vpn/VpnProvider.h"

#include <QPointer>

VpnProviderShellControl::VpnProviderShellControl(VpnProvider* provider, QObject* parent)
    : ShellVpnControl(parent), _provider(provider)
{
    // As a child, the provider is deleted by this object's QObject destructor, whatever parent it
    // had before.
    _provider->setParent(this);
    QObject::connect(_provider, &VpnProvider::changed, this, &ShellVpnControl::changed);
}

void VpnProviderShellControl::update(AuthProvider* auth, SettingsProvider* settings)
{
    _provider->update(auth, settings);
}

bool VpnProviderShellControl::isConnected() const
{
    return _provider->connection().status() == VpnStatus::connected;
}

bool VpnProviderShellControl::isBusy() const
{
    return _provider->isBusy();
}

QString VpnProviderShellControl::statusText() const
{
    return vpnStatusName(_provider->connection().status());
}

QString VpnProviderShellControl::errorMessage() const
{
    return _provider->errorMessage().value_or(QString());
}

QCoro::Task<> VpnProviderShellControl::connectSelected()
{
    // The controller may go with the tree while the connect runs.
    QPointer<VpnProvider> provider = _provider;
    // The old error goes before the selection is checked, so a press with no server selected still
    // clears it and then finishes without connecting.
    provider->clearError();
    const std::optional<Server> selected = provider->selectedServer();
    if (!selected)
        co_return;
    co_await provider->connect(*selected);
}

bool VpnProviderShellControl::inCooldown() const
{
    return _provider->isInCooldown();
}

std::optional<Server> VpnProviderShellControl::selectedServer() const
{
    return _provider->selectedServer();
}

void VpnProviderShellControl::selectServer(const Server& server)
{
    _provider->selectServer(server);
}

void VpnProviderShellControl::clearError()
{
    _provider->clearError();
}

QCoro::Task<> VpnProviderShellControl::connect(Server server)
{
    QPointer<VpnProvider> provider = _provider;
    // The parameter is this coroutine's own copy, so it can be moved on.
    co_await provider->connect(std::move(server));
}

QCoro::Task<> VpnProviderShellControl::disconnect()
{
    co_await _provider->disconnect();
}

void VpnProviderShellControl::dispose()
{
    _provider->dispose();
}

// Replaces the base version, which can't tell connecting or disconnecting from disconnected. Here
// the status is copied as it stands, so isTransient() can be true, and warmedUp is the provider's
// own flag rather than a repeat of the connected state.
VpnViewState VpnProviderShellControl::viewState() const
{
    const VpnConnection& connection = _provider->connection();
    VpnViewState state;
    state.initialized = _provider->isInitialized();
    state.status = connection.status();
    state.warmedUp = _provider->isWarmedUp();
    state.errorMessage = _provider->errorMessage().value_or(QString());
    state.inCooldown = _provider->isInCooldown();
    state.selectedServer = _provider->selectedServer();
    state.premiumKeptWithoutFreeServer = _provider->keepsPremiumWithoutFreeServer();
    // Read from the connection itself, where the base version takes the selected server to be the
    // connected one.
    state.connectedServer = connection.connectedServer();
    state.conflictingAdapters = _provider->conflictingAdapters();
    state.downloadSpeed = connection.formattedDownloadSpeed();
    state.uploadSpeed = connection.formattedUploadSpeed();
    state.connectionTime = connection.connectionTimeText();
    return state;
}

QCoro::Task<> VpnProviderShellControl::updatePublicIp()
{
    QPointer<VpnProvider> provider = _provider;
    co_await provider->updatePublicIp();
}
