#pragma once

#include "models/ConnectionStats.h"

#include <QByteArray>
#include <QCoroTask>
#include <optional>

class V2RayService;

// The traffic totals and speeds of the running tunnel: Xray's metrics endpoint for a VLESS
// connection, the adapter's statistics for a Hysteria 2 one. Never fails: any problem gives
// the last totals with zero speeds and changes nothing.
class ConnectionStatsReader
{
public:
    struct Totals
    {
        qint64 bytesIn = 0;
        qint64 bytesOut = 0;
    };

    static QCoro::Task<ConnectionStats> getConnectionStats(V2RayService& engine);
    static QCoro::Task<ConnectionStats> tunInterfaceStats(V2RayService& engine);

    static ConnectionStats fallback(const V2RayService& engine);
    // The inbound counters of a metrics document; nothing when it is not a JSON object.
    static std::optional<Totals> parseMetrics(const QByteArray& body);
    // ReceivedBytes / SentBytes of the adapter query; nothing when it is not a JSON object.
    static std::optional<Totals> parseAdapterStatistics(const QByteArray& output);

    // Far above any metrics answer or adapter query output; a larger one is not read further
    // and counts as no answer.
    static constexpr qint64 answerSizeLimit = 4 * 1024 * 1024;

    // Speeds are only computed over more than this, so back-to-back samples make no spikes.
    static constexpr qint64 minimumSampleSpanMs = 200;

private:
    static ConnectionStats sample(V2RayService& engine, Totals totals);
    static QCoro::Task<std::optional<QByteArray>> fetchMetrics(int port, int timeoutMs);
};
