/*
 * Adapts a VpnProvider to the diagnostic screen's interface, checking the guarded pointer on every
 * call so that a destroyed provider yields defaults.
 */
#include "ui/help/VpnProviderDiagnosticControl.h"

#include "providers/vpn/VpnProvider.h"

VpnProviderDiagnosticControl::VpnProviderDiagnosticControl(VpnProvider* provider) : _provider(provider) {}

QList<Server> VpnProviderDiagnosticControl::servers() const
{
    return _provider ? _provider->servers() : QList<Server>();
}

VpnStatus VpnProviderDiagnosticControl::status() const
{
    return _provider ? _provider->connection().status() : VpnStatus::disconnected;
}

std::optional<QString> VpnProviderDiagnosticControl::errorMessage() const
{
    return _provider ? _provider->errorMessage() : std::nullopt;
}

QCoro::Task<> VpnProviderDiagnosticControl::connect(Server server)
{
    // Without a provider the task completes normally, with no exception, so the caller goes on to
    // poll a status that reads disconnected.
    if (QPointer<VpnProvider> provider = _provider)
        co_await provider->connect(std::move(server));
}

QCoro::Task<> VpnProviderDiagnosticControl::disconnect()
{
    if (QPointer<VpnProvider> provider = _provider)
        co_await provider->disconnect();
}

QMetaObject::Connection VpnProviderDiagnosticControl::onChange(QObject* context, std::function<void()> changed)
{
    // The empty connection means that changed will not be called.
    if (!_provider)
        return {};
    return QObject::connect(_provider, &VpnProvider::changed, context, std::move(changed));
}
