#pragma once

#include "ui/state/ShellVpnControl.h"

class VpnProvider;

// The VPN controller in the shell's place: the home tab's flags, status line and error text
// come from the controller's state, and its button connects to the selected server. The
// adapter owns the controller, so the state tree's disposal takes both down.
class VpnProviderShellControl final : public ShellVpnControl
{
    Q_OBJECT
public:
    explicit VpnProviderShellControl(VpnProvider* provider, QObject* parent = nullptr);

    VpnProvider* provider() const { return _provider; }

    void update(AuthProvider* auth, SettingsProvider* settings) override;
    bool isConnected() const override;
    bool isBusy() const override;
    QString statusText() const override;
    QString errorMessage() const override;
    QCoro::Task<> connectSelected() override;
    bool inCooldown() const override;
    std::optional<Server> selectedServer() const override;
    void selectServer(const Server& server) override;
    void clearError() override;
    QCoro::Task<> connect(Server server) override;
    QCoro::Task<> disconnect() override;
    void dispose() override;
    VpnViewState viewState() const override;
    QCoro::Task<> updatePublicIp() override;

private:
    VpnProvider* _provider;
};
