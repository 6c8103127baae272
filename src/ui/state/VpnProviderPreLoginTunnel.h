#pragma once

#include "ui/state/PreLoginTunnel.h"

#include <QPointer>

class VpnProvider;

// The pre-login tunnel over the application's VPN controller and the built-in servers.
class VpnProviderPreLoginTunnel final : public PreLoginTunnel
{
    Q_OBJECT
public:
    explicit VpnProviderPreLoginTunnel(VpnProvider* provider, QObject* parent = nullptr);

    VpnStatus status() const override;
    QCoro::Task<std::optional<QString>> connect() override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<> reinitializeAutoLogUpload() override;

private:
    QPointer<VpnProvider> _provider;
};
