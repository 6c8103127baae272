#pragma once

#include "models/Server.h"
#include "ui/state/VpnViewState.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

class AuthProvider;
class SettingsProvider;

// What the shell's views need of the VPN controller: its update step in the state tree, the
// connected flag and status line that the home tab shows, its connect button and the
// disconnect that a logout runs first. The state tree holds the controller behind this
// interface, so the views never depend on how the controller is built.
class ShellVpnControl : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY changed)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
public:
    using QObject::QObject;

    // The state tree's update step: runs after creation and whenever the auth state, the
    // server list or the settings notify.
    virtual void update(AuthProvider* auth, SettingsProvider* settings) = 0;
    virtual bool isConnected() const = 0;
    virtual bool isBusy() const = 0;
    virtual QString statusText() const = 0;
    virtual QString errorMessage() const = 0;
    virtual QCoro::Task<> connectSelected() = 0;
    // What the connect gate reads and calls before it hands a server over.
    virtual bool inCooldown() const = 0;
    virtual std::optional<Server> selectedServer() const = 0;
    virtual void selectServer(const Server& server) = 0;
    virtual void clearError() = 0;
    virtual QCoro::Task<> connect(Server server) = 0;
    // Completes once the tunnel is down (at once when none runs).
    virtual QCoro::Task<> disconnect() = 0;
    virtual void dispose() {}
    // The controller's values as the home and server tabs read them; a controller that knows
    // no more than the flags above answers what follows from them.
    virtual VpnViewState viewState() const;
    // Renews the public or tunnel address the controller shows; never fails.
    virtual QCoro::Task<> updatePublicIp() { co_return; }

    // The home tab's button: connects when disconnected, disconnects otherwise.
    Q_INVOKABLE void toggleConnection();

signals:
    void changed();
};
