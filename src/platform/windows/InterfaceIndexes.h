#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class CommandRunner;

// Interface indices from the IPv4 listings of Windows: the interface list of "route print" and
// the route listing of "netsh interface ipv4 show route".
class InterfaceIndexes
{
public:
    struct Lookup
    {
        std::optional<int> index; // above 0 when found
        QString error;            // set when the command could not run or timed out
    };

    explicit InterfaceIndexes(std::shared_ptr<CommandRunner> runner);

    // route print: the index on the interface-list line that names the adapter.
    QCoro::Task<Lookup> fromRoutePrint(QString adapterName, Millis timeout) const;
    // netsh interface ipv4 show route: the index of the IPv4 default route's interface,
    // passing over lines that hold one of the skip words (lower case).
    QCoro::Task<Lookup> defaultRouteIndex(QStringList skipWords, Millis timeout) const;

    // From the "Interface List" on, a line (not a rule, not blank) whose lower-case text holds
    // the adapter's name gives the digits after "0x", else those at its start.
    static std::optional<int> routePrintIndexIn(const QString& routePrintOutput, const QString& adapterName);
    // The first line whose prefix column is exactly 0.0.0.0/0 (so 10.0.0.0/8 is no default
    // route) and that holds no skip word: the number in the column after the prefix.
    static std::optional<int> defaultRouteIndexIn(const QString& netshOutput, const QStringList& skipWords);

private:
    std::shared_ptr<CommandRunner> _runner;
};
