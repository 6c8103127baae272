#pragma once

#include "base/Timings.h"
#include "models/ConnectionStats.h"
#include "services/engine/SpeedMeter.h"

#include <QByteArray>
#include <QCoroTask>
#include <memory>
#include <optional>

class CommandRunner;

// The traffic totals and speeds of the running tunnel: Xray's metrics endpoint for a VLESS
// connection, the adapter's statistics for a Hysteria 2 one. Never fails: any problem gives
// the last totals with zero speeds and changes nothing.
class ConnectionStatsReader
{
public:
    using Totals = SpeedMeter::Totals;

    // How long the metrics request and the adapter query may take.
    struct Timings
    {
        Millis metricsRequest{1500};
        Millis adapterStatistics{5000};
    };
    // Where the tunnel's counters are read: Xray's metrics endpoint or the adapter.
    enum class Source { metrics, adapter };

    ConnectionStatsReader(std::shared_ptr<CommandRunner> commandRunner, SpeedMeter& meter)
        : _commandRunner(std::move(commandRunner)), _meter(meter)
    {
    }

    // Reads the counters from `source` and samples them into the meter.
    [[nodiscard]] QCoro::Task<ConnectionStats> read(Source source, Timings timings);
    [[nodiscard]] QCoro::Task<ConnectionStats> tunInterfaceStats(Millis timeout);

    // The inbound counters of a metrics document; nothing when it is not a JSON object.
    static std::optional<Totals> parseMetrics(const QByteArray& body);
    // ReceivedBytes / SentBytes of the adapter query; nothing when it is not a JSON object.
    static std::optional<Totals> parseAdapterStatistics(const QByteArray& output);

    // Far above any metrics answer or adapter query output; a larger one is not read further
    // and counts as no answer.
    static constexpr qint64 answerSizeLimit = 4 * 1024 * 1024;

private:
    ConnectionStats sample(Totals totals);
    static QCoro::Task<std::optional<QByteArray>> fetchMetrics(int port, int timeoutMs);

    std::shared_ptr<CommandRunner> _commandRunner;
    SpeedMeter& _meter;
};
