/*
 * Runs one reconnect cycle: performAutoReconnect() picks a server through selectReconnectServer()
 * and hands it to attemptReconnection(). The choice is made once, so all three attempts go to the
 * same server. A false result covers the disabled setting, no suitable server and three failed
 * attempts alike; the log lines tell them apart.
 */
#include "providers/vpn/AutoReconnectService.h"

#include "base/Async.h"
#include "base/Console.h"
#include "providers/servers/SmartServerSelector.h"

namespace {

void say(const QString& line)
{
    Console::log(QStringLiteral("AutoReconnect"), line);
}

} // namespace

// The parameters are taken by value because a coroutine outlives the caller's expression;
// references could dangle across the waits.
QCoro::Task<bool> AutoReconnectService::performAutoReconnect(bool autoReconnect, QList<Server> servers,
                                                             ConnectFunction connect, QString lastCountryCode,
                                                             QString lastServerId, bool smartSelection,
                                                             Timings timings)
{
    if (!autoReconnect) {
        say(QStringLiteral("Auto-reconnect is disabled"));
        co_return false;
    }
    const std::optional<Server> server =
        co_await selectReconnectServer(std::move(servers), lastCountryCode, lastServerId, smartSelection);
    if (!server)
        co_return false;
    co_return co_await attemptReconnection(std::move(connect), *server, timings);
}

// Smart selection ranks by load, the other branch takes list order; both need an active server in
// the same country with an id other than lastServerId.
QCoro::Task<std::optional<Server>> AutoReconnectService::selectReconnectServer(QList<Server> servers,
                                                                               QString countryCode,
                                                                               QString lastServerId,
                                                                               bool smartSelection)
{
    say(QStringLiteral("Starting reconnection process..."));
    say(QStringLiteral("Last country: %1, Last server: %2").arg(countryCode, lastServerId));
    say(QStringLiteral("Smart selection enabled: %1").arg(smartSelection ? "true" : "false"));
    if (countryCode.isEmpty()) {
        say(QStringLiteral("No country code available, cannot reconnect"));
        co_return std::nullopt;
    }
    if (servers.isEmpty()) {
        say(QStringLiteral("No servers available for reconnection"));
        co_return std::nullopt;
    }
    std::optional<Server> chosen;
    if (smartSelection) {
        chosen = SmartServerSelector::getReconnectServer(servers, countryCode, lastServerId);
        if (chosen)
            say(QStringLiteral("Smart selection chose: %1 (%2 connections)").arg(chosen->name).arg(chosen->activeConnections));
    } else {
        // The first match wins whatever its load, so the order of the incoming list decides.
        for (const Server& server : servers) {
            if (server.isActive && server.id != lastServerId
                && server.countryCode.compare(countryCode, Qt::CaseInsensitive) == 0) {
                chosen = server;
                say(QStringLiteral("Fallback selection chose: %1").arg(server.name));
                break;
            }
        }
    }
    if (!chosen)
        say(QStringLiteral("No suitable server found for reconnection"));
    co_return chosen;
}

// Attempt 1 starts at once, attempt 2 after waits[1] and attempt 3 after waits[2]. With the
// default timings, three attempts that fail immediately take about 10 + 30 = 40 seconds in total.
QCoro::Task<bool> AutoReconnectService::attemptReconnection(ConnectFunction connect, Server server, Timings timings)
{
    say(QStringLiteral("Attempting reconnection to: %1").arg(server.name));
    // Indexed by attempt - 1; the zero entry only keeps the indexes aligned, since the first
    // attempt skips the wait.
    const Millis waits[] = {Millis(0), timings.beforeSecondAttempt, timings.beforeThirdAttempt};
    const int seconds[] = {0, 10, 30};
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (attempt > 1) {
            say(QStringLiteral("Waiting %1s before attempt %2...").arg(seconds[attempt - 1]).arg(attempt));
            co_await Async::sleep(waits[attempt - 1]);
        }
        say(QStringLiteral("Reconnection attempt %1/3").arg(attempt));
        // The try block sits inside the loop so that an attempt that throws a std::exception
        // counts as failed and the next one still runs. Any other exception type leaves the
        // coroutine and ends the cycle.
        try {
            if (co_await connect(server)) {
                say(QStringLiteral("Reconnection successful on attempt %1").arg(attempt));
                co_return true;
            }
            say(QStringLiteral("Reconnection attempt %1 failed").arg(attempt));
        } catch (const std::exception& error) {
            say(QStringLiteral("Error on attempt %1: %2").arg(attempt).arg(QString::fromUtf8(error.what())));
        }
    }
    say(QStringLiteral("All reconnection attempts failed"));
    co_return false;
}
