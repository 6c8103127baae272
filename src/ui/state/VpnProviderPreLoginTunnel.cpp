/*
 * Forwards the pre-login calls to a VpnProvider it doesn't own. The QPointer turns null once the
 * provider is destroyed, and the calls then fall back to a disconnected status, the connect-failed
 * text, or finishing at once.
 */
#include "ui/state/VpnProviderPreLoginTunnel.h"

#include "providers/vpn/TempVpnConnector.h"
#include "providers/vpn/VpnProvider.h"

VpnProviderPreLoginTunnel::VpnProviderPreLoginTunnel(VpnProvider* provider, QObject* parent)
    : PreLoginTunnel(parent), _provider(provider)
{
    // Qualified because this class's own connect() hides QObject::connect.
    if (provider)
        QObject::connect(provider, &VpnProvider::changed, this, &PreLoginTunnel::changed);
}

VpnStatus VpnProviderPreLoginTunnel::status() const
{
    return _provider ? _provider->connection().status() : VpnStatus::disconnected;
}

QCoro::Task<std::optional<QString>> VpnProviderPreLoginTunnel::connect()
{
    if (!_provider)
        co_return TempVpnConnector::connectFailedText();
    co_return co_await TempVpnConnector::connect(_provider);
}

QCoro::Task<> VpnProviderPreLoginTunnel::disconnect()
{
    if (_provider)
        co_await _provider->disconnect();
}

QCoro::Task<> VpnProviderPreLoginTunnel::reinitializeAutoLogUpload()
{
    if (_provider)
        co_await _provider->reinitializeAutoLogUpload();
}
