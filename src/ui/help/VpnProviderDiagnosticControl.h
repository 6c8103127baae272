#pragma once

#include "ui/help/DiagnosticVpnControl.h"

#include <QPointer>

class VpnProvider;

// The VPN controller as the diagnostic screen sees it. The screen may outlive the state tree
// (it is view-created), so a controller that went reads as disconnected with no servers.
class VpnProviderDiagnosticControl final : public DiagnosticVpnControl
{
public:
    explicit VpnProviderDiagnosticControl(VpnProvider* provider);

    QList<Server> servers() const override;
    VpnStatus status() const override;
    std::optional<QString> errorMessage() const override;
    QCoro::Task<> connect(Server server) override;
    QCoro::Task<> disconnect() override;
    QMetaObject::Connection onChange(QObject* context, std::function<void()> changed) override;

private:
    QPointer<VpnProvider> _provider;
};
