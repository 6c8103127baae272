#pragma once

#include "ui/help/DiagnosticVpnControl.h"

#include <QList>
#include <stdexcept>

// A scripted VPN controller for the diagnostic screen: each status() read takes the next
// scripted status, the last one staying; connect and disconnect are recorded or throw.
class FakeDiagnosticVpnControl final : public DiagnosticVpnControl
{
public:
    QList<Server> serverList;
    mutable QList<VpnStatus> statuses{VpnStatus::disconnected};
    std::optional<QString> error;
    std::optional<QString> connectThrows;
    std::optional<QString> disconnectThrows;
    QList<Server> connected;
    int disconnects = 0;

    QList<Server> servers() const override { return serverList; }
    VpnStatus status() const override
    {
        return statuses.size() > 1 ? statuses.takeFirst() : statuses.value(0, VpnStatus::disconnected);
    }
    std::optional<QString> errorMessage() const override { return error; }
    QCoro::Task<> connect(Server server) override
    {
        if (connectThrows)
            throw std::runtime_error(connectThrows->toStdString());
        connected.append(server);
        co_return;
    }
    QCoro::Task<> disconnect() override
    {
        if (disconnectThrows)
            throw std::runtime_error(disconnectThrows->toStdString());
        ++disconnects;
        co_return;
    }
};
