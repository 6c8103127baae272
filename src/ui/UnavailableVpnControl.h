#pragma once

#include "ui/ShellVpnControl.h"

// The controller's place in the state tree while this build has no VPN controller: never
// connected, and a connect only says so. It keeps every view that binds the controller working.
class UnavailableVpnControl final : public ShellVpnControl
{
    Q_OBJECT
public:
    using ShellVpnControl::ShellVpnControl;

    void update(AuthProvider*, SettingsProvider*) override { emit changed(); }
    bool isConnected() const override { return false; }
    bool isBusy() const override { return false; }
    QString statusText() const override { return QStringLiteral("disconnected"); }
    QString errorMessage() const override { return _errorMessage; }
    QCoro::Task<> connectSelected() override;
    QCoro::Task<> disconnect() override { co_return; }

private:
    QString _errorMessage;
};
