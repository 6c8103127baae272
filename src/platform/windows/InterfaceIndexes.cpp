/*
 * Finds the number Windows gives a network interface by running route or netsh and reading the
 * printed table. The two coroutines run the command and the two static parsers search its text
 * line by line, stopping at the first index above 0. A Lookup with neither index nor error means
 * that the command ran but no line fitted.
 */
#include "platform/windows/InterfaceIndexes.h"

#include "platform/CommandRunner.h"

#include <QRegularExpression>

namespace {

// Meant for a result that timed out or failed to start: whatever did not time out is reported as
// not started.
QString failureText(const QString& tool, const CommandResult& result)
{
    if (result.timedOut)
        return tool + QStringLiteral(" timed out");
    return tool + QStringLiteral(" could not be started: ") + result.stdErrText().trimmed();
}

bool holdsAnyOf(const QString& lowerLine, const QStringList& words)
{
    for (const QString& word : words)
        if (lowerLine.contains(word))
            return true;
    return false;
}

} // namespace

InterfaceIndexes::InterfaceIndexes(std::shared_ptr<CommandRunner> runner) : _runner(std::move(runner)) {}

std::optional<int> InterfaceIndexes::routePrintIndexIn(const QString& routePrintOutput, const QString& adapterName)
{
    // The first group takes digits after "0x", the second those at the start of the line. A line
    // beginning "12...00 15 5d" fills the second group with 12; the adapter's hardware address
    // further on is not reached.
    static const QRegularExpression indexForm(QStringLiteral("0x\\s*(\\d+)|^\\s*(\\d+)"));
    const QString wanted = adapterName.toLower();
    bool inList = false;
    for (const QString& line : routePrintOutput.split(QLatin1Char('\n'))) {
        if (!inList) {
            // The heading line only switches the search on; nothing on it or before it is taken
            // for an adapter.
            inList = line.contains(QLatin1String("Interface List"));
            continue;
        }
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String("==")) || !line.toLower().contains(wanted))
            continue;
        const QRegularExpressionMatch match = indexForm.match(line);
        // toInt gives 0 for empty or overflowing digits, so the test for an index above 0 also
        // drops lines without a usable number.
        const int index = (match.captured(1).isEmpty() ? match.captured(2) : match.captured(1)).toInt();
        if (index > 0)
            return index;
    }
    return std::nullopt;
}

std::optional<int> InterfaceIndexes::defaultRouteIndexIn(const QString& netshOutput, const QStringList& skipWords)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString& line : netshOutput.split(QLatin1Char('\n'))) {
        if (holdsAnyOf(line.toLower(), skipWords))
            continue;
        const QStringList fields = line.trimmed().split(blanks, Qt::SkipEmptyParts);
        const qsizetype prefix = fields.indexOf(QStringLiteral("0.0.0.0/0"));
        if (prefix < 0 || prefix + 1 >= fields.size())
            continue;
        const int index = fields.at(prefix + 1).toInt();
        if (index > 0)
            return index;
    }
    return std::nullopt;
}

QCoro::Task<InterfaceIndexes::Lookup> InterfaceIndexes::fromRoutePrint(QString adapterName, Millis timeout) const
{
    // Taken before the first wait: the caller may drop this object while the command runs.
    const std::shared_ptr<CommandRunner> runner = _runner;
    Lookup lookup;
    if (!runner) {
        lookup.error = QStringLiteral("No command runner");
        co_return lookup;
    }
    const QStringList args{QStringLiteral("print")};
    const CommandResult result = co_await runner->run(QStringLiteral("route"), args, timeout);
    // Only a time-out or a failed start is an error here. Output that came with a non-zero exit
    // code is still searched, and finding nothing leaves the index empty.
    if (result.timedOut || result.failedToStart)
        lookup.error = failureText(QStringLiteral("route print"), result);
    else
        lookup.index = routePrintIndexIn(result.stdOutText(), adapterName);
    co_return lookup;
}

QCoro::Task<InterfaceIndexes::Lookup> InterfaceIndexes::defaultRouteIndex(QStringList skipWords, Millis timeout) const
{
    const std::shared_ptr<CommandRunner> runner = _runner;
    Lookup lookup;
    if (!runner) {
        lookup.error = QStringLiteral("No command runner");
        co_return lookup;
    }
    const QStringList args{QStringLiteral("interface"), QStringLiteral("ipv4"), QStringLiteral("show"), QStringLiteral("route")};
    const CommandResult result = co_await runner->run(QStringLiteral("netsh"), args, timeout);
    if (result.timedOut || result.failedToStart)
        lookup.error = failureText(QStringLiteral("netsh"), result);
    else
        lookup.index = defaultRouteIndexIn(result.stdOutText(), skipWords);
    co_return lookup;
}
