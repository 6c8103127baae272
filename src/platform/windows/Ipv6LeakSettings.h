#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

class CommandRunner;

// The Windows settings that keep IPv6 traffic off the physical network while an IPv4-only
// tunnel is up: a blackhole IPv6 default route on the loopback interface, the prefix policies
// that rank IPv4-mapped addresses first, the Teredo, 6to4 and ISATAP states (all through
// netsh), and the IPv6 binding (ms_tcpip6) of adapters (through PowerShell). The tunnel's
// protection and the engine's replay of a crashed run's journal both change them through here.
class Ipv6LeakSettings
{
public:
    struct Timings
    {
        Millis routeCommand{3000};      // the route and prefix-policy commands
        Millis transitionCommand{2000}; // teredo, 6to4, isatap
        Millis bindingCommand{10000};   // each PowerShell binding listing or change
    };

    struct NetshCommand
    {
        QStringList args; // netsh's arguments
        Millis timeout;
        QString setting;  // which setting it changes: "blackhole", a prefix, "teredo", ...
    };

    // A command as the program's bare name and its arguments, for a start without waiting.
    struct Invocation
    {
        QString program;
        QStringList args;
    };

    // The machine-wide settings as they were before the protection changed them, so the
    // restore writes back the user's own values. What could not be read is missing, and the
    // restore writes Windows' defaults for it.
    struct Previous
    {
        QMap<QString, QString> transitionStates;            // "teredo", "6to4", "isatap" -> "client"
        QMap<QString, std::pair<int, int>> prefixPolicies;  // "::ffff:0:0/96" -> {precedence, label}
        bool operator==(const Previous&) const = default;
    };

    explicit Ipv6LeakSettings(std::shared_ptr<CommandRunner> runner);

    // netsh interface teredo|6to4|isatap show state and ipv6 show prefixpolicies.
    QCoro::Task<Previous> readPrevious(Timings timings) const;
    // The transition states alone, as netsh shows them now; one not read is missing.
    QCoro::Task<QMap<QString, QString>> transitionStates(Timings timings) const;
    // The transition technologies and the one state the protection sets each of them to.
    static QStringList transitionTechnologies();
    static QString protectionTransitionState();
    // "Type : client" (Teredo) or "State : default" (6to4, ISATAP); nothing when not found.
    static std::optional<QString> transitionStateIn(const QString& netshOutput, const QString& technology);
    static QMap<QString, std::pair<int, int>> prefixPoliciesIn(const QString& netshOutput);

    // Runs the commands side by side; the settings of those that did not succeed (an exit code
    // other than 0, a time-out, no start), in the commands' order. Deleting the blackhole route
    // that is not there succeeds.
    QCoro::Task<QStringList> runAll(QList<NetshCommand> commands) const;
    // Runs restore commands and reads their settings back (netsh can exit 0 without the change):
    // what is not back is run once more and read again. The settings still not back, or not
    // read, in the commands' order.
    QCoro::Task<QStringList> restore(QList<NetshCommand> commands) const;
    // The commands' settings that netsh's listings do not show in the state the command sets
    // (a listing that did not answer shows none).
    QCoro::Task<QStringList> notInEffect(QList<NetshCommand> commands) const;
    // netsh interface ipv6 show route lists the blackhole ::/0 route on the loopback interface.
    static bool listsBlackholeRoute(const QString& netshOutput);
    // The Up adapters, tunnels and our own excepted, whose IPv6 binding is on.
    QCoro::Task<QStringList> boundAdapters(Millis timeout) const;
    // True when nothing was to change or PowerShell ended with exit code 0.
    QCoro::Task<bool> setBindings(bool enable, QStringList adapterNames, Millis timeout) const;
    // Re-enables the bindings and reads them back (PowerShell answers exit code 0 even when the
    // cmdlet failed): the named adapters whose binding is still off. Every name when the
    // read-back did not answer; an adapter that is no longer there is not listed.
    QCoro::Task<QStringList> rebind(QStringList adapterNames, Millis timeout) const;
    // "Name|True" per adapter of the names; nothing when PowerShell did not answer.
    QCoro::Task<std::optional<QStringList>> stillUnbound(QStringList adapterNames, Millis timeout) const;

    // Every setting the protection changes, in the commands' order.
    static QStringList settingNames();
    static QList<NetshCommand> protectionCommands(const Timings& timings);
    // Only those of the settings named (all when none are given).
    static QList<NetshCommand> restoreCommands(const Timings& timings, const Previous& previous = {},
                                               const std::optional<QStringList>& settings = std::nullopt);
    // What undoes the protection and re-enables the named adapters' bindings, in order.
    static QList<Invocation> restoreInvocations(const QStringList& adapterNames, const Previous& previous = {});
    static Invocation bindingInvocation(bool enable, const QStringList& adapterNames);

    static QString boundAdapterListingScript();
    // An adapter the protection never unbinds (a tunnel's: ours, another VPN's): the listing
    // leaves it out, so a name of one in a journal was not recorded by the protection.
    static bool isTunnelAdapterName(const QString& name);
    static QString bindingStateScript(const QStringList& adapterNames);
    // "<Enable|Disable>-NetAdapterBinding -Name 'a','b' -ComponentID ms_tcpip6 ..."
    static QString bindingChangeScript(bool enable, const QStringList& adapterNames);
    static QStringList powerShellArguments(const QString& script);

private:
    std::shared_ptr<CommandRunner> _runner;
};
