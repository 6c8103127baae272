#pragma once

#include "base/Timings.h"
#include "models/ConnectionStats.h"
#include "services/engine/SpeedMeter.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;

// The traffic totals and speeds of the running tunnel: Xray's metrics endpoint for a VLESS
// connection, the adapter's statistics for a Hysteria 2 one. Never fails: any problem gives
// the last totals with zero speeds and changes nothing. Any local program can answer on the
// metrics port: counters outside 0..2^63-1, or totals that would pass it, are refused, and the
// first refusal after an accepted answer is logged.
class ConnectionStatsReader
{
public:
    using Totals = SpeedMeter::Totals;
    using Log = std::function<void(const QString& message)>;

    // How long the metrics request and the adapter query may take.
    struct Timings
    {
        Millis metricsRequest{1500};
        Millis adapterStatistics{5000};
    };
    // Where the tunnel's counters are read: Xray's metrics endpoint or the adapter.
    enum class Source { metrics, adapter };

    ConnectionStatsReader(std::shared_ptr<CommandRunner> commandRunner, SpeedMeter& meter, Log log = {})
        : _commandRunner(std::move(commandRunner)), _meter(meter), _log(std::move(log))
    {
    }

    // Reads the counters from `source` and samples them into the meter.
    [[nodiscard]] QCoro::Task<ConnectionStats> read(Source source, Timings timings);
    [[nodiscard]] QCoro::Task<ConnectionStats> tunInterfaceStats(Millis timeout);

    // The inbound counters of a metrics document; nothing when it is not a JSON object, or
    // when it is refused (then `refusal` says why).
    static std::optional<Totals> parseMetrics(const QByteArray& body, QString* refusal = nullptr);
    // ReceivedBytes / SentBytes of the adapter query; nothing when it is not a JSON object or
    // is refused.
    static std::optional<Totals> parseAdapterStatistics(const QByteArray& output, QString* refusal = nullptr);

    // Far above any metrics answer or adapter query output; a larger one is not read further
    // and counts as no answer.
    static constexpr qint64 answerSizeLimit = 4 * 1024 * 1024;

private:
    ConnectionStats sample(Totals totals);
    ConnectionStats refused(const QString& why);
    static QCoro::Task<std::optional<QByteArray>> fetchMetrics(int port, int timeoutMs);

    std::shared_ptr<CommandRunner> _commandRunner;
    SpeedMeter& _meter;
    Log _log;
    bool _refusalLogged = false;
};
