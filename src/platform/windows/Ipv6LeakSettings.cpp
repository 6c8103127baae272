/*
 * Builds the netsh and PowerShell command lines that set, undo and read back the IPv6 settings,
 * runs them through the shared CommandRunner and parses what they print. Each netsh command
 * carries the name of its setting, and that name ties the steps together: runAll and notInEffect
 * report by it, restoreCommands filters by it and restore picks its retries by it. readPrevious
 * has to run before the protection commands, because its result is what restoreCommands writes
 * back. Adapter bindings go a separate way through PowerShell, where rebind enables them and then
 * reads them back.
 */
#include "platform/windows/Ipv6LeakSettings.h"

#include "base/Async.h"
#include "platform/CommandRunner.h"
#include "platform/windows/PowerShell.h"
#include "platform/windows/WindowsMessages.h"

#include <QRegularExpression>
#include <algorithm>
#include <vector>

namespace {
const QString netsh = QStringLiteral("netsh");
const QString powerShell = QStringLiteral("powershell");

// Cuts at every single blank, so a doubled blank would yield an empty argument and a value
// containing a blank cannot be passed this way.
QStringList words(const char* line)
{
    return QString::fromLatin1(line).split(QLatin1Char(' '));
}
} // namespace

Ipv6LeakSettings::Ipv6LeakSettings(std::shared_ptr<CommandRunner> runner) : _runner(std::move(runner)) {}

// These strings must equal the setting values in protectionCommands and restoreCommands, since
// settings are matched by their exact text.
QStringList Ipv6LeakSettings::settingNames()
{
    return {QStringLiteral("blackhole"), QStringLiteral("::ffff:0:0/96"), QStringLiteral("::/0"), QStringLiteral("::1/128"),
            QStringLiteral("teredo"),    QStringLiteral("6to4"),          QStringLiteral("isatap")};
}

QList<Ipv6LeakSettings::NetshCommand> Ipv6LeakSettings::protectionCommands(const Timings& t)
{
    // store=active keeps the route out of the persistent store, so a restart of Windows drops it
    // even if no restore ever ran.
    return {
        {words("interface ipv6 add route ::/0 interface=1 metric=1 store=active"), t.routeCommand, "blackhole"},
        {words("interface ipv6 set prefixpolicy ::ffff:0:0/96 50 0"), t.routeCommand, "::ffff:0:0/96"},
        {words("interface ipv6 set prefixpolicy ::/0 40 1"), t.routeCommand, "::/0"},
        {words("interface ipv6 set prefixpolicy ::1/128 50 0"), t.routeCommand, "::1/128"},
        {words("interface teredo set state disabled"), t.transitionCommand, "teredo"},
        {words("interface 6to4 set state disabled"), t.transitionCommand, "6to4"},
        {words("interface isatap set state disabled"), t.transitionCommand, "isatap"},
    };
}

// Yields one command per setting, in the order of protectionCommands. A value missing from
// previous gets a fallback: with an empty Previous the prefix ::ffff:0:0/96 is set to precedence
// 35 and label 4, and each transition technology to "default".
QList<Ipv6LeakSettings::NetshCommand> Ipv6LeakSettings::restoreCommands(const Timings& t, const Previous& previous,
                                                                        const std::optional<QStringList>& settings)
{
    QList<NetshCommand> commands{{words("interface ipv6 delete route ::/0 interface=1"), t.routeCommand, "blackhole"}};
    const QList<std::pair<QString, std::pair<int, int>>> defaults{
        {QStringLiteral("::ffff:0:0/96"), {35, 4}}, {QStringLiteral("::/0"), {40, 1}}, {QStringLiteral("::1/128"), {50, 0}}};
    for (const auto& [prefix, fallback] : defaults) {
        // The lookup is by exact text, which works because prefixPoliciesIn stores its prefixes in
        // lower case, as they are written in the table above.
        const std::pair<int, int> policy = previous.prefixPolicies.value(prefix, fallback);
        commands.append({{QStringLiteral("interface"), QStringLiteral("ipv6"), QStringLiteral("set"), QStringLiteral("prefixpolicy"),
                          prefix, QString::number(policy.first), QString::number(policy.second)},
                         t.routeCommand,
                         prefix});
    }
    // The recorded state becomes a netsh argument, so it has to be one plain word: "Client" is
    // lowered to "client" and kept, while "client 2" is replaced by "default".
    static const QRegularExpression stateWord(QStringLiteral("^[a-z]{1,32}$"));
    for (const char* technology : {"teredo", "6to4", "isatap"}) {
        const QString name = QString::fromLatin1(technology);
        QString state = previous.transitionStates.value(name, QStringLiteral("default")).toLower();
        if (!stateWord.match(state).hasMatch())
            state = QStringLiteral("default");
        commands.append({{QStringLiteral("interface"), name, QStringLiteral("set"), QStringLiteral("state"), state},
                         t.transitionCommand,
                         name});
    }
    // An empty list differs from none: it names no setting, so every command is removed.
    if (settings)
        commands.removeIf([&settings](const NetshCommand& command) { return !settings->contains(command.setting); });
    return commands;
}

// The first line with the wanted label and a one-word value decides, and the label is compared
// with its case. "Type   : Client" gives "client" for teredo, while a "State" line in the same
// output is passed over.
std::optional<QString> Ipv6LeakSettings::transitionStateIn(const QString& netshOutput, const QString& technology)
{
    // Teredo's configured state is its "Type"; its "State" is whether it is qualified.
    const QString label = technology == QLatin1String("teredo") ? QStringLiteral("Type") : QStringLiteral("State");
    static const QRegularExpression line(QStringLiteral("^\\s*([A-Za-z ]+?)\\s*:\\s*(\\S+)\\s*$"));
    for (const QString& raw : netshOutput.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(raw.trimmed());
        if (match.hasMatch() && match.captured(1) == label)
            return match.captured(2).toLower();
    }
    return std::nullopt;
}

QMap<QString, std::pair<int, int>> Ipv6LeakSettings::prefixPoliciesIn(const QString& netshOutput)
{
    // The columns are precedence, label and prefix: "50  0  ::1/128" is stored as ::1/128 -> {50,
    // 0}. Titles and dashed lines do not match, and a prefix listed twice keeps its later row.
    static const QRegularExpression line(QStringLiteral("^\\s*(\\d+)\\s+(\\d+)\\s+([0-9A-Fa-f:.]+/\\d{1,3})\\s*$"));
    QMap<QString, std::pair<int, int>> policies;
    for (const QString& raw : netshOutput.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(raw.trimmed());
        if (match.hasMatch())
            policies.insert(match.captured(3).toLower(), {match.captured(1).toInt(), match.captured(2).toInt()});
    }
    return policies;
}

QStringList Ipv6LeakSettings::transitionTechnologies()
{
    return words("teredo 6to4 isatap");
}

// Has to stay the same word that protectionCommands passes to "set state" for the three
// technologies.
QString Ipv6LeakSettings::protectionTransitionState()
{
    return QStringLiteral("disabled");
}

QCoro::Task<QMap<QString, QString>> Ipv6LeakSettings::transitionStates(Timings timings) const
{
    // This copy lives in the coroutine, so the loop can go on after a wait even if the object it
    // was called on is gone.
    const std::shared_ptr<CommandRunner> runner = _runner;
    QMap<QString, QString> states;
    for (const QString& name : transitionTechnologies()) {
        const CommandResult shown =
            co_await runner->run(netsh, words("interface") << name << words("show state"), timings.transitionCommand);
        // A technology whose command failed is left out rather than stored empty, which later
        // makes restoreCommands choose "default" for it.
        if (!shown.succeeded())
            continue;
        if (const std::optional<QString> state = transitionStateIn(shown.stdOutText(), name))
            states.insert(name, *state);
    }
    co_return states;
}

// Call this while the user's own values are still set. Once the protection has run, it would read
// "disabled" and the restore would write that back as if it were the user's choice.
QCoro::Task<Ipv6LeakSettings::Previous> Ipv6LeakSettings::readPrevious(Timings timings) const
{
    const std::shared_ptr<CommandRunner> runner = _runner;
    Previous previous;
    previous.transitionStates = co_await transitionStates(timings);
    const CommandResult policies = co_await runner->run(netsh, words("interface ipv6 show prefixpolicies"), timings.routeCommand);
    if (policies.succeeded())
        previous.prefixPolicies = prefixPoliciesIn(policies.stdOutText());
    co_return previous;
}

QList<Ipv6LeakSettings::Invocation> Ipv6LeakSettings::restoreInvocations(const QStringList& adapterNames, const Previous& previous)
{
    QList<Invocation> invocations;
    // An Invocation carries no time-out, so the default Timings serve only to build the commands
    // and their values are dropped here.
    for (const NetshCommand& command : restoreCommands(Timings(), previous))
        invocations << Invocation{netsh, command.args};
    if (!adapterNames.isEmpty())
        invocations << bindingInvocation(true, adapterNames);
    return invocations;
}

Ipv6LeakSettings::Invocation Ipv6LeakSettings::bindingInvocation(bool enable, const QStringList& adapterNames)
{
    return {powerShell, powerShellArguments(bindingChangeScript(enable, adapterNames))};
}

namespace {
// PowerShell's -notlike patterns of the listing, compared as it does: without case.
const QStringList tunnelAdapterNameParts{QStringLiteral("tun"), QStringLiteral("OwlVPN"), QStringLiteral("Quorvia")};
} // namespace

// Each name part adds one more condition, such as " -and $_.Name -notlike '*tun*'".
// isTunnelAdapterName tests the same list without case, so both agree on what counts as a tunnel.
QString Ipv6LeakSettings::boundAdapterListingScript()
{
    QString notTunnels;
    // The parts are put between single quotes as they are, so a new one must contain neither a
    // quote nor a PowerShell wildcard character.
    for (const QString& part : tunnelAdapterNameParts)
        notTunnels += QStringLiteral(" -and $_.Name -notlike '*%1*'").arg(part);
    return QStringLiteral("Get-NetAdapter | Where-Object { $_.Status -eq 'Up'%1 } | Get-NetAdapterBinding -ComponentID ms_tcpip6 "
                          "-ErrorAction SilentlyContinue | Where-Object { $_.Enabled } | ForEach-Object { $_.Name }")
        .arg(notTunnels);
}

bool Ipv6LeakSettings::isTunnelAdapterName(const QString& name)
{
    return std::any_of(tunnelAdapterNameParts.cbegin(), tunnelAdapterNameParts.cend(),
                       [&name](const QString& part) { return name.contains(part, Qt::CaseInsensitive); });
}

QString Ipv6LeakSettings::bindingChangeScript(bool enable, const QStringList& adapterNames)
{
    QStringList quoted;
    for (const QString& name : adapterNames)
        quoted << PowerShell::quote(name);
    // Both values go into one arg call, which fills the places in a single pass. With two chained
    // calls, an adapter name containing "%2" would itself be filled in.
    return QStringLiteral("%1-NetAdapterBinding -Name %2 -ComponentID ms_tcpip6 -ErrorAction SilentlyContinue")
        .arg(enable ? QStringLiteral("Enable") : QStringLiteral("Disable"), quoted.join(QLatin1Char(',')));
}

// The script has to come last, because PowerShell takes everything after -Command as part of the
// command. -NonInteractive makes a prompt fail instead of waiting for an answer nobody can give.
QStringList Ipv6LeakSettings::powerShellArguments(const QString& script)
{
    return {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-WindowStyle"),
            QStringLiteral("Hidden"), QStringLiteral("-Command"), script};
}

QCoro::Task<QStringList> Ipv6LeakSettings::runAll(QList<NetshCommand> commands) const
{
    // Every slot starts as failed and is cleared only by a command that is seen to succeed. The
    // list is shared with the tasks, and each of them writes only its own index, so the answer
    // keeps the commands' order whichever ends first.
    auto failed = std::make_shared<QList<bool>>(commands.size(), true);
    std::vector<QCoro::Task<void>> tasks;
    // The lambda takes everything as parameters and captures nothing: parameters are copied into
    // the coroutine, whereas captures would stay in the temporary lambda object, which is gone
    // after this statement while the task is still waiting.
    for (qsizetype i = 0; i < commands.size(); ++i)
        tasks.push_back([](std::shared_ptr<CommandRunner> runner, NetshCommand c, std::shared_ptr<QList<bool>> out,
                           qsizetype at) -> QCoro::Task<void> {
            const CommandResult result = co_await runner->run(netsh, c.args, c.timeout);
            // A delete that finds no such element has already reached its goal, so a restore may
            // be repeated without the missing route counting as a failure.
            const bool deletion = c.args.contains(QStringLiteral("delete"));
            (*out)[at] = !result.succeeded() && !(deletion && WindowsMessages::isElementNotFound(result));
        }(_runner, commands.at(i), failed, i));
    co_await Async::whenAll(std::move(tasks));
    QStringList settings;
    for (qsizetype i = 0; i < commands.size(); ++i)
        if (failed->at(i))
            settings << commands.at(i).setting;
    co_return settings;
}

// Rows are recognised by their shape, so the title and dashed lines fall through for lack of a
// numeric third column.
bool Ipv6LeakSettings::listsBlackholeRoute(const QString& netshOutput)
{
    // "No       Manual    1    ::/0                        1  Loopback Pseudo-Interface 1"
    static const QRegularExpression row(QStringLiteral("^\\s*\\S+\\s+\\S+\\s+\\d+\\s+(\\S+)\\s+(\\d+)(?:\\s|$)"));
    for (const QString& raw : netshOutput.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = row.match(raw);
        // The prefix alone is not enough: a ::/0 row with interface index 12 is the default route
        // of another interface. The blackhole is the one on index 1, the interface that
        // protectionCommands adds it to.
        if (match.hasMatch() && match.captured(1) == QLatin1String("::/0") && match.captured(2) == QLatin1String("1"))
            return true;
    }
    return false;
}

// Meant for restore commands: the blackhole counts as missing while its route is still listed,
// since the restore deletes it. The form of the other commands' arguments tells which listing to
// read. Each listing is fetched at most once per call, so the seven restore commands need five:
// routes, policies and three states.
QCoro::Task<QStringList> Ipv6LeakSettings::notInEffect(QList<NetshCommand> commands) const
{
    const std::shared_ptr<CommandRunner> runner = _runner;
    const QStringList showRoutes = words("interface ipv6 show route");
    const QStringList showPolicies = words("interface ipv6 show prefixpolicies");
    // Empty means not asked yet. A listing that failed is kept too, so it is not asked for again
    // and each setting that depends on it is reported as missing.
    std::optional<CommandResult> routes;
    std::optional<CommandResult> policies;
    QMap<QString, CommandResult> states;
    QStringList missing;
    for (const NetshCommand& command : commands) {
        const QString& setting = command.setting;
        if (setting == QLatin1String("blackhole")) {
            if (!routes)
                routes = co_await runner->run(netsh, showRoutes, command.timeout);
            if (!routes->succeeded() || listsBlackholeRoute(routes->stdOutText()))
                missing << setting;
        } else if (command.args.size() == 7 && command.args.at(3) == QLatin1String("prefixpolicy")) {
            if (!policies)
                policies = co_await runner->run(netsh, showPolicies, command.timeout);
            // Arguments 5 and 6 are the precedence and the label, so "set prefixpolicy
            // ::ffff:0:0/96 35 4" wants {35, 4}. A prefix absent from the listing reads as {0, 0}
            // and so differs from it.
            const std::pair<int, int> wanted{command.args.at(5).toInt(), command.args.at(6).toInt()};
            if (!policies->succeeded() || prefixPoliciesIn(policies->stdOutText()).value(setting.toLower()) != wanted)
                missing << setting;
        } else if (command.args.size() == 5 && command.args.at(3) == QLatin1String("state")) {
            if (!states.contains(setting)) {
                const QStringList showState = QStringList{QStringLiteral("interface"), setting} + words("show state");
                const CommandResult shown = co_await runner->run(netsh, showState, command.timeout);
                states.insert(setting, shown);
            }
            const CommandResult& shown = states[setting];
            std::optional<QString> state;
            if (shown.succeeded())
                state = transitionStateIn(shown.stdOutText(), setting);
            // Argument 4 is the state the command sets. An output without a readable state counts
            // as not in effect, like a different state.
            if (!state || state->compare(command.args.at(4), Qt::CaseInsensitive) != 0)
                missing << setting;
        } else {
            missing << setting; // nothing to read it back by
        }
    }
    co_return missing;
}

QCoro::Task<QStringList> Ipv6LeakSettings::restore(QList<NetshCommand> commands) const
{
    // The member coroutines below are called again after waits, so they run on a copy that lives
    // in this coroutine instead of on the caller's object.
    const Ipv6LeakSettings self(_runner);
    QStringList missing;
    // A setting not back is run once more: one left would keep IPv6 unusable after the tunnel.
    for (int attempt = 1; attempt <= 2 && !commands.isEmpty(); ++attempt) {
        // The names runAll reports are not used, because the read-back decides: a command that
        // failed over a setting already in place needs no second run.
        co_await self.runAll(commands);
        missing = co_await self.notInEffect(commands);
        // Keeps only what is still missing. If just "::/0" is not back after the first round, the
        // second runs and checks that one command, and an empty list ends the loop.
        commands.removeIf([&missing](const NetshCommand& command) { return !missing.contains(command.setting); });
    }
    co_return missing;
}

// A listing that failed gives an empty list, the same answer as when no adapter is bound.
QCoro::Task<QStringList> Ipv6LeakSettings::boundAdapters(Millis timeout) const
{
    const std::shared_ptr<CommandRunner> runner = _runner;
    const CommandResult listed = co_await runner->run(powerShell, powerShellArguments(boundAdapterListingScript()), timeout);
    QStringList names;
    if (!listed.succeeded())
        co_return names;
    for (const QString& line : listed.stdOutText().split(QLatin1Char('\n'))) {
        // Trimming also removes the carriage return that Windows line ends leave after the cut at
        // the line feed.
        const QString name = line.trimmed();
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    }
    co_return names;
}

QCoro::Task<bool> Ipv6LeakSettings::setBindings(bool enable, QStringList adapterNames, Millis timeout) const
{
    // With no names there is nothing to put after -Name, so PowerShell is not started.
    if (adapterNames.isEmpty())
        co_return true;
    const std::shared_ptr<CommandRunner> runner = _runner;
    const Invocation change = bindingInvocation(enable, adapterNames);
    const CommandResult result = co_await runner->run(change.program, change.args, timeout);
    co_return result.succeeded();
}

QString Ipv6LeakSettings::bindingStateScript(const QStringList& adapterNames)
{
    QStringList quoted;
    for (const QString& name : adapterNames)
        quoted << PowerShell::quote(name);
    return QStringLiteral("Get-NetAdapterBinding -Name %1 -ComponentID ms_tcpip6 -ErrorAction SilentlyContinue | "
                          "ForEach-Object { $_.Name + '|' + $_.Enabled }")
        .arg(quoted.join(QLatin1Char(',')));
}

// An empty list means every adapter that answered is bound, and nullopt means the question was not
// answered; rebind depends on this difference.
QCoro::Task<std::optional<QStringList>> Ipv6LeakSettings::stillUnbound(QStringList adapterNames, Millis timeout) const
{
    if (adapterNames.isEmpty())
        co_return QStringList();
    const std::shared_ptr<CommandRunner> runner = _runner;
    const CommandResult listed = co_await runner->run(powerShell, powerShellArguments(bindingStateScript(adapterNames)), timeout);
    if (!listed.succeeded())
        co_return std::nullopt;
    QStringList unbound;
    for (const QString& line : listed.stdOutText().split(QLatin1Char('\n'))) {
        // The state is the last field and the name is all before it, so a name may contain the
        // separator: "Lab|2|False" gives "Lab|2" and "False".
        const QString name = line.trimmed().section(QLatin1Char('|'), 0, -2);
        const QString state = line.trimmed().section(QLatin1Char('|'), -1);
        // Only names that were asked for count, compared with their case, and any state other than
        // "True" is taken as off.
        if (adapterNames.contains(name) && state.compare(QLatin1String("True"), Qt::CaseInsensitive) != 0 && !unbound.contains(name))
            unbound << name;
    }
    co_return unbound;
}

QCoro::Task<QStringList> Ipv6LeakSettings::rebind(QStringList adapterNames, Millis timeout) const
{
    if (adapterNames.isEmpty())
        co_return QStringList();
    const Ipv6LeakSettings self(_runner);
    // The result is dropped because the read-back below decides. After "Ethernet|True" and
    // "Wi-Fi|False", only Wi-Fi is returned.
    co_await self.setBindings(true, adapterNames, timeout);
    const std::optional<QStringList> unbound = co_await self.stillUnbound(adapterNames, timeout);
    co_return unbound.value_or(adapterNames);
}
