#pragma once

#include "models/Server.h"
#include "models/VpnStatus.h"

#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <functional>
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
    // Calls `changed` in `context` on every change of the connection, until `context` goes.
    // A control without notifications connects nothing.
    virtual QMetaObject::Connection onChange(QObject* context, std::function<void()> changed)
    {
        Q_UNUSED(context);
        Q_UNUSED(changed);
        return {};
    }
};
