#include "services/tunnel/Ipv6LeakProtection.h"

#include "base/Async.h"
#include "platform/CommandRunner.h"
#include "platform/windows/PowerShell.h"

#include <vector>

namespace {
QStringList words(const char* line)
{
    return QString::fromLatin1(line).split(QLatin1Char(' '));
}

QStringList powerShellArguments(const QString& script)
{
    return {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-WindowStyle"),
            QStringLiteral("Hidden"), QStringLiteral("-Command"), script};
}

QStringList namesIn(const Json& entry)
{
    QStringList names;
    const Json* adapters = JsonUtil::find(entry, "adapters");
    if (!adapters || !adapters->is_array())
        return names;
    for (const Json& name : *adapters)
        if (name.is_string() && !name.get<std::string>().empty())
            names << JsonUtil::toQString(name.get<std::string>());
    return names;
}
} // namespace

// The command steps shared by a live restore and the journal's replay after a crash.
struct Ipv6LeakProtection::Steps
{
    static QCoro::Task<bool> runAll(std::shared_ptr<CommandRunner> runner, QList<Command> commands)
    {
        std::vector<QCoro::Task<void>> tasks;
        for (const Command& command : commands)
            tasks.push_back([](std::shared_ptr<CommandRunner> r, Command c) -> QCoro::Task<void> {
                co_await r->run(QStringLiteral("netsh"), c.args, c.timeout);
            }(runner, command));
        co_return co_await Async::whenAll(std::move(tasks));
    }

    static QCoro::Task<bool> changeBindings(std::shared_ptr<CommandRunner> runner, bool enable, QStringList names,
                                            Millis timeout)
    {
        if (names.isEmpty())
            co_return true;
        const QStringList arguments = powerShellArguments(bindingChangeScript(enable, names));
        const CommandResult result = co_await runner->run(QStringLiteral("powershell"), arguments, timeout);
        co_return result.succeeded();
    }
};

Ipv6LeakProtection::Ipv6LeakProtection(std::shared_ptr<CommandRunner> runner, QString journalPath, Log log)
    : _runner(std::move(runner)), _journal(std::move(journalPath), log), _log(std::move(log))
{
}

QList<Ipv6LeakProtection::Command> Ipv6LeakProtection::protectionCommands(const Timings& t)
{
    return {
        {words("interface ipv6 add route ::/0 interface=1 metric=1 store=active"), t.routeCommand},
        {words("interface ipv6 set prefixpolicy ::ffff:0:0/96 50 0"), t.routeCommand},
        {words("interface ipv6 set prefixpolicy ::/0 40 1"), t.routeCommand},
        {words("interface ipv6 set prefixpolicy ::1/128 50 0"), t.routeCommand},
        {words("interface teredo set state disabled"), t.transitionCommand},
        {words("interface 6to4 set state disabled"), t.transitionCommand},
        {words("interface isatap set state disabled"), t.transitionCommand},
    };
}

QList<Ipv6LeakProtection::Command> Ipv6LeakProtection::restoreCommands(const Timings& t)
{
    return {
        {words("interface ipv6 delete route ::/0 interface=1"), t.routeCommand},
        {words("interface ipv6 set prefixpolicy ::ffff:0:0/96 35 4"), t.routeCommand},
        {words("interface ipv6 set prefixpolicy ::/0 40 1"), t.routeCommand},
        {words("interface ipv6 set prefixpolicy ::1/128 50 0"), t.routeCommand},
        {words("interface teredo set state default"), t.transitionCommand},
        {words("interface 6to4 set state default"), t.transitionCommand},
        {words("interface isatap set state default"), t.transitionCommand},
    };
}

QString Ipv6LeakProtection::boundAdapterListingScript()
{
    return QStringLiteral(
        "Get-NetAdapter | Where-Object { $_.Status -eq 'Up' -and $_.Name -notlike '*tun*' -and $_.Name -notlike '*OwlVPN*' "
        "-and $_.Name -notlike '*Quorvia*' } | Get-NetAdapterBinding -ComponentID ms_tcpip6 -ErrorAction SilentlyContinue "
        "| Where-Object { $_.Enabled } | ForEach-Object { $_.Name }");
}

QString Ipv6LeakProtection::bindingChangeScript(bool enable, const QStringList& adapterNames)
{
    QStringList quoted;
    for (const QString& name : adapterNames)
        quoted << PowerShell::quote(name);
    return QStringLiteral("%1-NetAdapterBinding -Name %2 -ComponentID ms_tcpip6 -ErrorAction SilentlyContinue")
        .arg(enable ? QStringLiteral("Enable") : QStringLiteral("Disable"), quoted.join(QLatin1Char(',')));
}

QCoro::Task<QStringList> Ipv6LeakProtection::boundAdapters()
{
    const QStringList arguments = powerShellArguments(boundAdapterListingScript());
    const CommandResult listed = co_await _runner->run(QStringLiteral("powershell"), arguments, _timings.bindingCommand);
    QStringList names;
    if (!listed.succeeded())
        co_return names;
    for (const QString& line : listed.stdOutText().split(QLatin1Char('\n'))) {
        const QString name = line.trimmed();
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    }
    co_return names;
}

QCoro::Task<void> Ipv6LeakProtection::disable()
{
    _log(QStringLiteral("Enabling IPv6 leak protection..."));
    const QStringList bound = co_await boundAdapters();
    // A protection applied again before its restore keeps the adapters it switched off before.
    QStringList ours = _unboundAdapters;
    for (const QString& name : bound)
        if (!ours.contains(name))
            ours << name;
    // Recorded before anything changes: a crash from here on is undone at the next start.
    Json names = Json::array();
    for (const QString& name : ours)
        names.push_back(JsonUtil::toStd(name));
    QString journalError;
    if (!_journal.record(QString::fromLatin1(journalKind), Json{{"adapters", names}}, &journalError))
        _log(QStringLiteral("IPv6 restore journal not written: %1").arg(journalError));
    _active = true;
    _unboundAdapters = ours;

    const QList<Command> commands = protectionCommands(_timings);
    const bool allEnded = co_await Steps::runAll(_runner, commands);
    if (allEnded)
        _log(QStringLiteral("IPv6 fast path configured (blackhole + prefix policy + transition tech disabled)."));
    else
        _log(QStringLiteral("IPv6 fast path partial failure: a command did not end"));

    if (bound.isEmpty())
        _log(QStringLiteral("IPv6 binding disable skipped: no Up adapter has IPv6 bound."));
    else if (co_await Steps::changeBindings(_runner, false, bound, _timings.bindingCommand))
        _log(QStringLiteral("IPv6 binding disabled on: %1").arg(bound.join(QStringLiteral(", "))));
    else
        _log(QStringLiteral("IPv6 binding disable skipped (non-critical)."));
    _log(QStringLiteral("IPv6 leak protection configured."));
}

QCoro::Task<void> Ipv6LeakProtection::restore()
{
    _log(QStringLiteral("Restoring IPv6 settings..."));
    const QList<Command> commands = restoreCommands(_timings);
    const bool allEnded = co_await Steps::runAll(_runner, commands);
    if (allEnded)
        _log(QStringLiteral("IPv6 fast path restored (blackhole removed + prefix policy + transition tech re-enabled)."));
    else
        _log(QStringLiteral("IPv6 restore partial failure: a command did not end"));

    const QStringList names = _unboundAdapters;
    if (names.isEmpty())
        _log(QStringLiteral("IPv6 binding restore: no binding was changed."));
    else if (co_await Steps::changeBindings(_runner, true, names, _timings.bindingCommand))
        _log(QStringLiteral("IPv6 binding restored on: %1").arg(names.join(QStringLiteral(", "))));
    else
        _log(QStringLiteral("IPv6 binding restore skipped (non-critical)."));

    QString journalError;
    if (!_journal.clear(QString::fromLatin1(journalKind), &journalError))
        _log(QStringLiteral("IPv6 restore journal entry not removed: %1").arg(journalError));
    _unboundAdapters.clear();
    _active = false;
    _log(QStringLiteral("IPv6 restored."));
}

RestoreJournal::Kind Ipv6LeakProtection::journalHandlers(std::shared_ptr<CommandRunner> runner, Log log)
{
    return journalHandlers(std::move(runner), std::move(log), Timings());
}

RestoreJournal::Kind Ipv6LeakProtection::journalHandlers(std::shared_ptr<CommandRunner> runner, Log log, Timings timings)
{
    RestoreJournal::Kind kind;
    kind.name = QString::fromLatin1(journalKind);
    kind.replay = [runner, log, timings](Json entry) -> QCoro::Task<bool> {
        const QStringList names = namesIn(entry);
        log(QStringLiteral("Restore journal: an earlier run left IPv6 leak protection on; restoring IPv6"));
        const QList<Command> commands = restoreCommands(timings);
        co_await Steps::runAll(runner, commands);
        const bool rebound = co_await Steps::changeBindings(runner, true, names, timings.bindingCommand);
        if (!rebound)
            log(QStringLiteral("Restore journal: the IPv6 bindings could not be re-enabled; the entry is kept"));
        co_return rebound;
    };
    // Without the entry nothing says which bindings were ours: none is touched.
    kind.recoverUnrecorded = []() -> QCoro::Task<void> { co_return; };
    return kind;
}
