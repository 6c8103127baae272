/*
 * Reads netsh's IPv4 route listing and answers whether a given route stands in it with a given
 * metric. read awaits the command and passes its text to rowsIn, whose rows a Listing indexes
 * twice, with and without the interface. standing then works on that snapshot alone, so a later
 * change to the routes needs a new read.
 */
#include "platform/windows/RouteMetrics.h"

#include "platform/CommandRunner.h"
#include "platform/windows/Ipv4Text.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

QString maskOf(int prefixLength)
{
    // Shifting a 32-bit value by 32 is undefined, so prefix 0 is handled apart. Prefix 24 shifts
    // by 8 and gives 255.255.255.0.
    const quint32 mask = prefixLength == 0 ? 0u : ~quint32(0) << (32 - prefixLength);
    return QStringLiteral("%1.%2.%3.%4").arg(mask >> 24).arg((mask >> 16) & 0xFF).arg((mask >> 8) & 0xFF).arg(mask & 0xFF);
}

QString routeKey(const QString& destination, const QString& mask, const QString& gateway)
{
    return destination + QLatin1Char('|') + mask + QLatin1Char('|') + gateway;
}

} // namespace

RouteMetrics::RouteMetrics(std::shared_ptr<CommandRunner> runner) : _runner(std::move(runner)) {}

QList<RouteMetrics::Row> RouteMetrics::rowsIn(const QString& netshOutput)
{
    // Publish, Type, Met, Prefix, Idx, Gateway/Interface Name.
    static const QRegularExpression form(
        QStringLiteral("^\\s*\\S+\\s+\\S+\\s+(\\d{1,9})\\s+(\\d{1,3}(?:\\.\\d{1,3}){3})/(\\d{1,2})\\s+(\\d{1,9})\\s+(\\S+)\\s*$"));
    QList<Row> rows;
    for (const QString& line : netshOutput.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = form.match(line);
        if (!match.hasMatch())
            continue;
        const int prefix = match.captured(3).toInt();
        const QString network = match.captured(2);
        const QString gateway = match.captured(5);
        // The pattern lets prefixes up to 99 through; one above 32 would make the shift in maskOf
        // negative.
        if (prefix > 32 || !Ipv4Text::isStrictDottedQuad(network) || !Ipv4Text::isStrictDottedQuad(gateway))
            continue;
        rows << Row{network, maskOf(prefix), prefix, gateway, match.captured(1).toInt(), match.captured(4).toInt()};
    }
    return rows;
}

RouteMetrics::Listing::Listing(const QList<Row>& rows) : _rows(rows)
{
    for (const Row& row : rows) {
        const QString key = routeKey(row.destination, row.mask, row.gateway);
        // Equal keys collect their metrics in a list instead of overwriting each other, so
        // standing can see every one.
        _metrics[key] << row.metric;
        _metricsOnInterface[key + QLatin1Char('|') + QString::number(row.interfaceIndex)] << row.metric;
    }
}

RouteMetrics::Standing RouteMetrics::Listing::standing(const QString& destination, const QString& mask,
                                                       const QString& gateway, int metric, int interfaceIndex) const
{
    const QString key = routeKey(destination, mask, gateway);
    const QHash<QString, QList<int>>& metrics = interfaceIndex > 0 ? _metricsOnInterface : _metrics;
    const auto found = metrics.constFind(interfaceIndex > 0 ? key + QLatin1Char('|') + QString::number(interfaceIndex) : key);
    if (found == metrics.cend())
        return Standing::absent;
    // A key exists only with at least one metric, so all_of never succeeds on an empty list. With
    // 5 and 10 listed, asking for 5 gives withAnotherMetric; limited to an interface that lists
    // only 5, it gives withMetric.
    const bool onlyThatMetric = std::all_of(found->cbegin(), found->cend(), [metric](int listed) { return listed == metric; });
    return onlyThatMetric ? Standing::withMetric : Standing::withAnotherMetric;
}

QCoro::Task<std::optional<RouteMetrics::Listing>> RouteMetrics::read(Millis timeout) const
{
    const std::shared_ptr<CommandRunner> runner = _runner;
    if (!runner)
        co_return std::nullopt;
    const QStringList args{QStringLiteral("interface"), QStringLiteral("ipv4"), QStringLiteral("show"), QStringLiteral("route")};
    const CommandResult result = co_await runner->run(QStringLiteral("netsh"), args, timeout);
    if (!result.succeeded())
        co_return std::nullopt;
    co_return Listing(rowsIn(result.stdOutText()));
}
