#pragma once

#include "base/Timings.h"
#include "platform/CommandResult.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class CommandCancellation;
class CommandRunner;

// The route and address cmdlets of Windows (Get-NetRoute, New-NetRoute, Remove-NetRoute,
// Get-NetIPAddress, Remove-NetIPAddress) through PowerShell. Every address is checked to be a
// strict dotted IPv4 before a script is built and every value enters it single-quoted, so a
// malformed value runs nothing and fails.
class NetTcpIp
{
public:
    explicit NetTcpIp(std::shared_ptr<CommandRunner> runner);

    // The IPv4 address of the interface carrying the best default route whose alias contains
    // none of the words (link-local and loopback addresses passed over). Exit 1: no such
    // route; exit 2: no usable address; else the address on standard output.
    QCoro::Task<CommandResult> defaultRouteInterfaceAddress(QStringList excludedAliasWords, Millis timeout) const;
    // The alias of the interface holding the address, on standard output (empty when none).
    QCoro::Task<CommandResult> addressOwner(QString address, Millis timeout) const;
    // Takes the address off whichever interface holds it.
    QCoro::Task<CommandResult> removeAddress(QString address, Millis timeout) const;
    // The interface index of the first IPv4 route via the next hop, on standard output.
    QCoro::Task<CommandResult> interfaceIndexForNextHop(QString nextHop, Millis timeout) const;
    // Adds a route via the next hop for each prefix listed in the file (one a line) in the
    // active store, on the interface of the first IPv4 route via that next hop; prints the
    // number added. Exit 2 when no route uses the next hop.
    QCoro::Task<CommandResult> addRoutesFromFile(QString nextHop, QString prefixFile, int metric, Millis timeout,
                                                 CommandCancellation cancellation) const;
    // Removes each IPv4 route via the next hop with the metric whose prefix is listed in the file
    // (one a line, "1.0.1.0/24"); a route to any other prefix stays, whatever its metric.
    QCoro::Task<CommandResult> removeListedRoutesVia(QString nextHop, QString prefixFile, int metric, Millis timeout) const;
    // How many of those routes there are, as a number on standard output.
    QCoro::Task<CommandResult> countListedRoutesVia(QString nextHop, QString prefixFile, int metric, Millis timeout) const;

    // Takes every address off the interface, then gives it the address with the prefix length
    // (the new address fails the script when the cmdlet does).
    QCoro::Task<CommandResult> replaceInterfaceAddress(int interfaceIndex, QString address, int prefixLength,
                                                       Millis timeout) const;

    // Readers of the scripts' output.
    static std::optional<int> interfaceIndex(const CommandResult& result);   // the first line as a number
    static std::optional<int> lastNumberLine(const QString& output);         // the last non-empty line
    static std::optional<QString> singleAddress(const QString& output);      // a dotted quad alone

private:
    QCoro::Task<CommandResult> _runForAddress(QString scriptTemplate, QString address, Millis timeout) const;

    std::shared_ptr<CommandRunner> _runner;
};
