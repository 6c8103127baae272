// netsh -f <file>: a script of netsh commands, one a line. The route script of the China
// ranges is modelled: "interface ipv4" enters the context, each "add route prefix=... interface=
// ... nexthop=... metric=... store=active" adds a route. A line that succeeds prints nothing; a
// failed one prints the error on its own line; the exit code stays 0, as netsh -f does.
#include "support/windows/SimulatedWindows.h"

#include <QFile>
#include <QHostAddress>
#include <QSet>

namespace {

QMap<QString, QString> namedValues(const QStringList& words)
{
    QMap<QString, QString> values;
    for (const QString& word : words) {
        const qsizetype at = word.indexOf(QLatin1Char('='));
        if (at > 0)
            values.insert(word.left(at).toLower(), word.mid(at + 1));
    }
    return values;
}

QString routeKey(const SimRoute& route)
{
    return route.destination + QLatin1Char('|') + route.mask + QLatin1Char('|') + route.gateway + QLatin1Char('|')
        + QString::number(route.interfaceIndex);
}

// An error text, or nothing when the route went in. `present` holds the keys of the table's
// routes, so a script of thousands of lines does not search the table for each.
std::optional<QString> addRoute(SimulatedWindows& host, const QMap<QString, QString>& values, QSet<QString>& present)
{
    const QString invalid = host.text(QStringLiteral("The parameter is incorrect."), QStringLiteral("参数错误。"));
    const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(values.value(QStringLiteral("prefix")));
    if (subnet.first.isNull() || subnet.first.protocol() != QAbstractSocket::IPv4Protocol)
        return invalid;
    const quint32 mask = subnet.second == 0 ? 0u : ~quint32(0) << (32 - subnet.second);
    const quint32 destination = subnet.first.toIPv4Address();
    if ((destination & mask) != destination)
        return invalid;
    bool numeric = false;
    const int index = values.value(QStringLiteral("interface")).toInt(&numeric);
    const SimAdapter* adapter = numeric ? host.adapterByIndex(index) : host.adapter(values.value(QStringLiteral("interface")));
    if (!adapter || !adapter->isUp())
        return host.text(QStringLiteral("Element not found."), QStringLiteral("找不到元素。"));
    const SimRoute route{QHostAddress(destination).toString(), QHostAddress(mask).toString(),
                         values.value(QStringLiteral("nexthop")), adapter->index,
                         values.value(QStringLiteral("metric"), QStringLiteral("0")).toInt(),
                         values.value(QStringLiteral("store")).compare(QLatin1String("persistent"), Qt::CaseInsensitive) == 0};
    if (present.contains(routeKey(route)))
        return host.text(QStringLiteral("The object already exists."), QStringLiteral("对象已存在。"));
    present.insert(routeKey(route));
    host.routes() << route;
    return std::nullopt;
}

std::optional<CommandResult> netshScriptCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    if (args.size() != 2 || !SimCommandArgs::sameSwitch(args.at(0), QStringLiteral("f")))
        return std::nullopt;
    QFile script(args.at(1));
    if (!script.open(QIODevice::ReadOnly))
        return host.output(host.text(QStringLiteral("The system cannot find the file specified.\n"),
                                     QStringLiteral("系统找不到指定的文件。\n")),
                           1);
    QString out;
    QString context;
    QSet<QString> present;
    for (const SimRoute& route : host.routes())
        present.insert(routeKey(route));
    for (const QString& raw : QString::fromUtf8(script.readAll()).split(QLatin1Char('\n'))) {
        const QStringList words = raw.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        if (words.size() == 2 && words.at(0).compare(QLatin1String("interface"), Qt::CaseInsensitive) == 0) {
            context = words.join(QLatin1Char(' ')).toLower();
            continue;
        }
        if (context == QLatin1String("interface ipv4") && words.size() >= 2
            && words.at(0).compare(QLatin1String("add"), Qt::CaseInsensitive) == 0
            && words.at(1).compare(QLatin1String("route"), Qt::CaseInsensitive) == 0) {
            if (const std::optional<QString> error = addRoute(host, namedValues(words.mid(2)), present))
                out += *error + QLatin1Char('\n');
            continue;
        }
        out += host.text(QStringLiteral("The following command was not found: %1.\n").arg(raw.trimmed()),
                         QStringLiteral("找不到下列命令: %1。\n").arg(raw.trimmed()));
    }
    return host.output(out);
}

} // namespace

QV_SIMULATED_COMMAND(netsh, netshScriptCommand)
