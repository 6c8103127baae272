/*
 * Turns the list text into CIDR strings without repeats or nested ranges, using one pass over the
 * lines, a sort and a sweep. Each accepted line is kept as text and as a numeric range that
 * carries its line index. The sweep marks the indices that survive, and the result is then built
 * from those marks in the order of the text.
 */
#include "services/engine/network/ChinaAddressList.h"

#include "platform/windows/NetshInterface.h"

#include <QRegularExpression>
#include <algorithm>
#include <optional>
#include <vector>

namespace {

struct ListedRange
{
    quint64 first = 0;
    quint64 last = 0;
    qsizetype line = 0; // its place among the well-formed lines
};

// "1.0.1.0/24" -> its addresses; nothing when host bits are set.
std::optional<ListedRange> rangeOf(const QString& cidr)
{
    const QStringList parts = cidr.split(QLatin1Char('/'));
    const QStringList octets = parts.at(0).split(QLatin1Char('.'));
    quint64 network = 0;
    for (const QString& octet : octets)
        network = (network << 8) | octet.toUInt();
    const int prefix = parts.at(1).toInt();
    // Needs 64 bits: a /0 arrives here before the width check and gives 2^32.
    const quint64 size = quint64(1) << (32 - prefix);
    if (network % size != 0)
        return std::nullopt;
    return ListedRange{network, network + size - 1, 0};
}

} // namespace

ChinaAddressList::Contents ChinaAddressList::read(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}/\\d{1,2}$"));
    Contents contents;
    QStringList wellFormed;
    std::vector<ListedRange> ranges;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        std::optional<ListedRange> range;
        if (form.match(line).hasMatch() && NetshInterface::isStrictCidr(line))
            range = rangeOf(line);
        if (!range) {
            ++contents.malformed;
            continue;
        }
        if (line.section(QLatin1Char('/'), 1).toInt() < widestPrefix) {
            ++contents.tooWide;
            continue;
        }
        range->line = wellFormed.size();
        wellFormed << line;
        ranges.push_back(*range);
    }
    // Two CIDRs either nest or are apart: after sorting by start, widest first, a range that
    // ends inside the reach of one before it lies inside that one.
    std::sort(ranges.begin(), ranges.end(), [](const ListedRange& a, const ListedRange& b) {
        if (a.first != b.first)
            return a.first < b.first;
        // Of two equal ranges the earlier line sorts first and is the one kept.
        return a.last != b.last ? a.last > b.last : a.line < b.line;
    });
    std::vector<bool> keep(wellFormed.size(), false);
    std::optional<quint64> reach;
    for (const ListedRange& range : ranges) {
        if (reach && range.last <= *reach) {
            ++contents.covered;
            continue;
        }
        keep[range.line] = true;
        reach = range.last;
    }
    for (qsizetype i = 0; i < wellFormed.size(); ++i)
        if (keep[i])
            contents.cidrs << wellFormed.at(i);
    return contents;
}
