#include "platform/windows/Ipv6LeakSettings.h"

#include "base/Async.h"
#include "platform/CommandRunner.h"
#include "platform/windows/PowerShell.h"

#include <vector>

namespace {
const QString netsh = QStringLiteral("netsh");
const QString powerShell = QStringLiteral("powershell");

QStringList words(const char* line)
{
    return QString::fromLatin1(line).split(QLatin1Char(' '));
}
} // namespace

Ipv6LeakSettings::Ipv6LeakSettings(std::shared_ptr<CommandRunner> runner) : _runner(std::move(runner)) {}

QList<Ipv6LeakSettings::NetshCommand> Ipv6LeakSettings::protectionCommands(const Timings& t)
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

QList<Ipv6LeakSettings::NetshCommand> Ipv6LeakSettings::restoreCommands(const Timings& t)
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

QList<Ipv6LeakSettings::Invocation> Ipv6LeakSettings::restoreInvocations(const QStringList& adapterNames)
{
    QList<Invocation> invocations;
    for (const NetshCommand& command : restoreCommands(Timings()))
        invocations << Invocation{netsh, command.args};
    if (!adapterNames.isEmpty())
        invocations << bindingInvocation(true, adapterNames);
    return invocations;
}

Ipv6LeakSettings::Invocation Ipv6LeakSettings::bindingInvocation(bool enable, const QStringList& adapterNames)
{
    return {powerShell, powerShellArguments(bindingChangeScript(enable, adapterNames))};
}

QString Ipv6LeakSettings::boundAdapterListingScript()
{
    return QStringLiteral(
        "Get-NetAdapter | Where-Object { $_.Status -eq 'Up' -and $_.Name -notlike '*tun*' -and $_.Name -notlike '*OwlVPN*' "
        "-and $_.Name -notlike '*Quorvia*' } | Get-NetAdapterBinding -ComponentID ms_tcpip6 -ErrorAction SilentlyContinue "
        "| Where-Object { $_.Enabled } | ForEach-Object { $_.Name }");
}

QString Ipv6LeakSettings::bindingChangeScript(bool enable, const QStringList& adapterNames)
{
    QStringList quoted;
    for (const QString& name : adapterNames)
        quoted << PowerShell::quote(name);
    return QStringLiteral("%1-NetAdapterBinding -Name %2 -ComponentID ms_tcpip6 -ErrorAction SilentlyContinue")
        .arg(enable ? QStringLiteral("Enable") : QStringLiteral("Disable"), quoted.join(QLatin1Char(',')));
}

QStringList Ipv6LeakSettings::powerShellArguments(const QString& script)
{
    return {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-WindowStyle"),
            QStringLiteral("Hidden"), QStringLiteral("-Command"), script};
}

QCoro::Task<bool> Ipv6LeakSettings::runAll(QList<NetshCommand> commands) const
{
    std::vector<QCoro::Task<void>> tasks;
    for (const NetshCommand& command : commands)
        tasks.push_back([](std::shared_ptr<CommandRunner> runner, NetshCommand c) -> QCoro::Task<void> {
            co_await runner->run(netsh, c.args, c.timeout);
        }(_runner, command));
    co_return co_await Async::whenAll(std::move(tasks));
}

QCoro::Task<QStringList> Ipv6LeakSettings::boundAdapters(Millis timeout) const
{
    const std::shared_ptr<CommandRunner> runner = _runner;
    const CommandResult listed = co_await runner->run(powerShell, powerShellArguments(boundAdapterListingScript()), timeout);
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

QCoro::Task<bool> Ipv6LeakSettings::setBindings(bool enable, QStringList adapterNames, Millis timeout) const
{
    if (adapterNames.isEmpty())
        co_return true;
    const std::shared_ptr<CommandRunner> runner = _runner;
    const Invocation change = bindingInvocation(enable, adapterNames);
    const CommandResult result = co_await runner->run(change.program, change.args, timeout);
    co_return result.succeeded();
}
