/*
 * Stands in for the account store and records the calls made to it, so tests can check their order
 * and arguments. Restart and stop just log the token and flip the tracking flag.
 */
#pragma once

#include "models/User.h"
#include "providers/account/AccountSession.h"

#include <QList>
#include <QPair>
#include <memory>

// A recording account store: the session clock is "running" between a restart and a stop.
class FakeAccountSession final : public AccountSession
{
public:
    std::shared_ptr<User> user;
    bool tracking = false;
    QList<std::optional<QString>> restarts;
    QList<std::optional<QString>> stops;
    QList<QPair<qint64, qint64>> usage;

    QCoro::Task<void> initialize() override { co_return; }
    std::shared_ptr<User> currentUser() const override { return user; }
    bool isTracking() const override { return tracking; }
    void restartSession(std::optional<QString> token, bool) override
    {
        restarts.append(token);
        tracking = true;
    }
    // Logged even when no session is running, so repeated stops show up as separate entries.
    void stopSession(std::optional<QString> token) override
    {
        stops.append(token);
        tracking = false;
    }
    void updateDataUsage(qint64 bytesIn, qint64 bytesOut) override { usage.append({bytesIn, bytesOut}); }

    // Sums the incoming half of each report: {100, 20} and {50, 5} give 150, and no reports give
    // 0.
    qint64 usageIn() const
    {
        qint64 total = 0;
        for (const auto& entry : usage)
            total += entry.first;
        return total;
    }
};
