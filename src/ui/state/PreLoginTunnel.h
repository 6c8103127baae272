#pragma once

#include "models/VpnStatus.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

// What the sign-in and registration screens need of the VPN controller for the tunnel opened
// before sign-in: its status, the one-tap connect over a built-in server, the disconnect and
// the re-arming of the automatic log upload after a sign-in. `changed` follows the controller.
class PreLoginTunnel : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual VpnStatus status() const = 0;
    // Nothing when the tunnel is up afterwards; otherwise the text for the user.
    virtual QCoro::Task<std::optional<QString>> connect() = 0;
    virtual QCoro::Task<> disconnect() = 0;
    virtual QCoro::Task<> reinitializeAutoLogUpload() = 0;

signals:
    void changed();
};
