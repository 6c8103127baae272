#pragma once

#include "base/Async.h"
#include "ui/state/PreLoginTunnel.h"

#include <QStringList>
#include <stdexcept>

// The pre-login tunnel for the screens' tests: a connect answers the scripted error (or
// brings the status to connected), and waits while `holdConnect` until the test releases it.
class FakePreLoginTunnel final : public PreLoginTunnel
{
public:
    using PreLoginTunnel::PreLoginTunnel;

    VpnStatus current = VpnStatus::disconnected;
    std::optional<QString> connectError;
    bool connectThrows = false;
    bool reinitializeThrows = false;
    bool holdConnect = false;
    bool holdReinitialize = false;
    Async::Completer<> release;
    // "connect", "disconnect", "reinitialize", in order.
    QStringList calls;

    VpnStatus status() const override { return current; }

    QCoro::Task<std::optional<QString>> connect() override
    {
        calls.append("connect");
        if (holdConnect) {
            auto waiting = release.wait();
            co_await std::move(waiting);
        }
        if (connectThrows)
            throw std::runtime_error("probe failed");
        if (!connectError)
            _setStatus(VpnStatus::connected);
        co_return connectError;
    }

    QCoro::Task<> disconnect() override
    {
        calls.append("disconnect");
        _setStatus(VpnStatus::disconnected);
        co_return;
    }

    QCoro::Task<> reinitializeAutoLogUpload() override
    {
        calls.append("reinitialize");
        if (holdReinitialize) {
            Async::Completer<> never;
            auto waiting = never.wait();
            co_await std::move(waiting);
        }
        if (reinitializeThrows)
            throw std::runtime_error("upload service down");
    }

    void _setStatus(VpnStatus status)
    {
        current = status;
        emit changed();
    }
};
