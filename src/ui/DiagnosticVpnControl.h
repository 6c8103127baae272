#pragma once

#include "models/Server.h"
#include "models/VpnStatus.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

// What the VPN diagnostic screen needs of the VPN controller: its own server list, the
// current status, its error text, and connect and disconnect called directly (without the
// connect flow's checks). The controller's adapter implements it; tests script it.
class DiagnosticVpnControl
{
public:
    virtual ~DiagnosticVpnControl() = default;

    virtual QList<Server> servers() const = 0;
    virtual VpnStatus status() const = 0;
    virtual std::optional<QString> errorMessage() const = 0;
    virtual QCoro::Task<> connect(Server server) = 0;
    virtual QCoro::Task<> disconnect() = 0;
};
