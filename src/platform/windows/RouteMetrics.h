#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

class CommandRunner;

// The IPv4 routes through a gateway with the metric each was given, from "netsh interface ipv4
// show route". route print shows the sum of the route's and the interface's metric, so only
// this listing tells a route added with metric 10 from one added with metric 5 on another
// interface metric. route.exe deletes by destination, mask and gateway alone (its metric word
// chooses nothing on a delete), so a delete that must spare another metric reads this first.
class RouteMetrics
{
public:
    struct Row
    {
        QString destination; // dotted, the prefix's network
        QString mask;
        int prefixLength = 0;
        QString gateway;
        int metric = 0;
        int interfaceIndex = 0;
    };

    // How the table lists the routes to one destination and mask through one gateway.
    enum class Standing { absent, withMetric, withAnotherMetric };

    // The rows looked up by destination, mask and gateway.
    class Listing
    {
    public:
        explicit Listing(const QList<Row>& rows);
        // withMetric only when every listed route to it through the gateway has the metric. With
        // an interface index above 0 only the routes on that interface count.
        Standing standing(const QString& destination, const QString& mask, const QString& gateway, int metric,
                          int interfaceIndex = 0) const;
        const QList<Row>& rows() const { return _rows; }

    private:
        QList<Row> _rows;
        QHash<QString, QList<int>> _metrics;
        QHash<QString, QList<int>> _metricsOnInterface; // keyed with the interface index too
    };

    explicit RouteMetrics(std::shared_ptr<CommandRunner> runner);

    // The routes through an IPv4 gateway; nothing when netsh did not answer.
    QCoro::Task<std::optional<Listing>> read(Millis timeout) const;

    // Rows of the listing whose last column is a dotted IPv4 (the on-link rows name an
    // interface there and are passed over), in any language of the system.
    static QList<Row> rowsIn(const QString& netshOutput);

private:
    std::shared_ptr<CommandRunner> _runner;
};
