#pragma once

#include "base/Json.h"
#include "base/Timings.h"
#include "services/engine/network/RestoreJournal.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class CommandRunner;

// Keeps IPv6 traffic from going around an IPv4-only tunnel: a blackhole IPv6 default route on
// the loopback interface, IPv4-mapped addresses ranked first, the transition tunnels off, and
// the IPv6 binding off on the Up adapters that had it on. Before changing anything it writes
// those adapters' names into the restore journal, so a run that dies while protected is
// undone at the next start; the restore re-enables exactly those adapters, never one the user
// had switched off.
class Ipv6LeakProtection
{
public:
    using Log = std::function<void(const QString& message)>;

    static constexpr auto journalKind = "ipv6Protection";

    struct Timings
    {
        Millis routeCommand{3000};      // the route and prefix-policy commands
        Millis transitionCommand{2000}; // teredo, 6to4, isatap
        Millis bindingCommand{10000};   // each PowerShell binding listing or change
    };

    struct Command
    {
        QStringList args; // netsh's arguments
        Millis timeout;
    };

    Ipv6LeakProtection(std::shared_ptr<CommandRunner> runner, QString journalPath, Log log);

    void setTimings(Timings timings) { _timings = timings; }
    bool isActive() const { return _active; }

    // _disableIPv6LeakProtection
    QCoro::Task<void> disable();
    // _restoreIPv6
    QCoro::Task<void> restore();

    // The journal's replay of an entry left by a run that ended while protected.
    static RestoreJournal::Kind journalHandlers(std::shared_ptr<CommandRunner> runner, Log log);
    static RestoreJournal::Kind journalHandlers(std::shared_ptr<CommandRunner> runner, Log log, Timings timings);

    static QList<Command> protectionCommands(const Timings& timings);
    static QList<Command> restoreCommands(const Timings& timings);
    static QString boundAdapterListingScript();
    // "<Enable|Disable>-NetAdapterBinding -Name 'a','b' -ComponentID ms_tcpip6 ..."
    static QString bindingChangeScript(bool enable, const QStringList& adapterNames);

private:
    struct Steps;

    QCoro::Task<QStringList> boundAdapters();

    std::shared_ptr<CommandRunner> _runner;
    RestoreJournal _journal;
    Log _log;
    Timings _timings;
    bool _active = false; // _ipv6ProtectionActive
    QStringList _unboundAdapters;
};
