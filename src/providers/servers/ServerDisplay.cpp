/*
 * Derives short labels for servers and picks one with a light load. labels() strips each name to
 * its base, groups the servers by that base and numbers each group in id order; leastLoaded()
 * narrows the list to active servers near the lowest load and draws one at random. The only state
 * kept between calls is the random generator, which the pick shares with seed().
 */
#include "providers/servers/ServerDisplay.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

const QRegularExpression& suffixPattern()
{
    // The lazy match ends at the nearest closing bracket, so text between two bracketed parts
    // survives.
    static const QRegularExpression pattern(QStringLiteral("[（(].*?[）)]"));
    return pattern;
}

const QRegularExpression& trailingNumberPattern()
{
    // ASCII digits only: \d would also take other scripts' digits.
    static const QRegularExpression pattern(QStringLiteral("\\s*[0-9]+$"));
    return pattern;
}

std::optional<qint64> decimalInteger(const QString& text)
{
    // Checked first because toLongLong() would also accept surrounding blanks. A number too large
    // for qint64 yields nothing, and idLess() then compares the ids as text.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

QString ServerDisplay::_base(const Server& server, bool chinese)
{
    const bool useChinese = chinese && server.nameCn && !server.nameCn->isEmpty();
    QString text = useChinese ? *server.nameCn : server.name;
    text.remove(suffixPattern());
    // Trimmed before the number is removed, since that pattern only matches at the very end:
    // "Tokyo 03 (Fast)" becomes "Tokyo 03", then "Tokyo".
    text = text.trimmed();
    text.remove(trailingNumberPattern());
    text = text.trimmed();
    // A name made only of digits or brackets would leave nothing, so the full name stands in.
    return text.isEmpty() ? server.name : text;
}

double ServerDisplay::_load(const Server& server)
{
    // No usable limit counts as full, which also avoids a division by zero.
    if (server.maxConnections < 1)
        return 1.0;
    return double(server.activeConnections) / double(server.maxConnections);
}

bool ServerDisplay::idLess(const QString& a, const QString& b)
{
    const auto left = decimalInteger(a);
    const auto right = decimalInteger(b);
    if (left && right)
        return *left < *right;
    return a < b;
}

QHash<QString, QString> ServerDisplay::labels(const QList<Server>& servers, bool chinese)
{
    QList<QString> order;
    // The pointers refer into the caller's list, which stays unchanged while the labels are built.
    QHash<QString, QList<const Server*>> groups;
    for (const Server& server : servers) {
        const QString base = _base(server, chinese);
        if (!groups.contains(base))
            order.append(base);
        groups[base].append(&server);
    }

    QHash<QString, QString> result;
    const QString separator = chinese ? QString() : QStringLiteral(" ");
    for (const QString& base : order) {
        QList<const Server*> group = groups.value(base);
        std::sort(group.begin(), group.end(),
                  [](const Server* a, const Server* b) { return idLess(a->id, b->id); });
        // Ids "10" and "9" under the base "Tokyo" give "Tokyo 1" to "9" and "Tokyo 2" to "10".
        for (qsizetype i = 0; i < group.size(); ++i)
            result.insert(group[i]->id, base + separator + QString::number(i + 1));
    }
    return result;
}

std::optional<Server> ServerDisplay::leastLoaded(const QList<Server>& servers)
{
    QList<const Server*> candidates;
    for (const Server& server : servers) {
        if (server.isActive && !server.isHysteria2())
            candidates.append(&server);
    }
    if (candidates.isEmpty())
        return std::nullopt;

    double lightest = _load(*candidates.first());
    for (const Server* server : candidates)
        lightest = std::min(lightest, _load(*server));

    QList<const Server*> light;
    for (const Server* server : candidates) {
        // Loads of 0.20, 0.28 and 0.45 leave the first two to draw from. The lightest server
        // itself qualifies, so the list is never empty and the range below is valid.
        if (_load(*server) <= lightest + 0.1)
            light.append(server);
    }
    std::uniform_int_distribution<qsizetype> pick(0, light.size() - 1);
    return *light[pick(_rng())];
}

void ServerDisplay::seed(std::mt19937::result_type value)
{
    _rng().seed(value);
}

std::mt19937& ServerDisplay::_rng()
{
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}
