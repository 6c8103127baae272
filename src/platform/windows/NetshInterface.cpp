/*
 * Composes netsh argument lists and route scripts, runs them through the shared command runner and
 * reads the text netsh prints. The adapter calls differ only in their words and in which values
 * they name as addresses; runChecked tests those addresses and then starts netsh. For many routes
 * at once, routeScript produces the text, the caller stores it in a file, runScript executes that
 * file and failedScriptLines counts the complaints in its output. showInterfaces and
 * interfaceNames pair up in the same way.
 */
#include "platform/windows/NetshInterface.h"

#include "platform/CommandRunner.h"
#include "platform/windows/Ipv4Text.h"
#include "platform/windows/WindowsMessages.h"

#include <QRegularExpression>

namespace {
const QString netshProgram = QStringLiteral("netsh");

// Each word stays a separate list element, so "name=" plus an adapter name with blanks is still
// one argument.
QStringList interfaceArgs(std::initializer_list<QString> words)
{
    return QStringList(words);
}
} // namespace

NetshInterface::NetshInterface(std::shared_ptr<CommandRunner> runner) : _runner(std::move(runner)) {}

// An empty address list means there is nothing to check, as for DHCP or the MTU. The parameters
// are taken by value because the coroutine may outlive the caller's strings.
QCoro::Task<CommandResult> NetshInterface::runChecked(QStringList addresses, QStringList args, Millis timeout) const
{
    // A copy in the coroutine frame keeps the runner alive until netsh has ended, even if this
    // object goes first.
    const std::shared_ptr<CommandRunner> runner = _runner;
    for (const QString& address : addresses)
        if (!Ipv4Text::isStrictDottedQuad(address))
            co_return CommandResult::failure(QStringLiteral("Not an IPv4 address: \"%1\"").arg(address));
    if (!runner)
        co_return CommandResult::failure(QStringLiteral("No command runner"));
    co_return co_await runner->run(netshProgram, args, timeout);
}

// The gateway passes the same check as the address and the mask; an adapter that needs none is set
// through setStaticAddressWithoutGateway.
QCoro::Task<CommandResult> NetshInterface::setStaticAddress(QString adapter, QString address, QString mask,
                                                            QString gateway, Millis timeout) const
{
    return runChecked({address, mask, gateway},
                      interfaceArgs({"interface", "ip", "set", "address", "name=" + adapter, "static", address, mask, gateway}),
                      timeout);
}

QCoro::Task<CommandResult> NetshInterface::setStaticAddressWithoutGateway(QString adapter, QString address, QString mask,
                                                                          Millis timeout) const
{
    return runChecked({address, mask},
                      interfaceArgs({"interface", "ip", "set", "address", "name=" + adapter, "static", address, mask}),
                      timeout);
}

QCoro::Task<CommandResult> NetshInterface::setDhcpDns(QString adapter, Millis timeout) const
{
    return runChecked({}, interfaceArgs({"interface", "ip", "set", "dns", "name=" + adapter, "dhcp"}), timeout);
}

QCoro::Task<CommandResult> NetshInterface::showInterfaces(Millis timeout) const
{
    return runChecked({}, interfaceArgs({"interface", "ipv4", "show", "interface"}), timeout);
}

// A row such as "12 25 1500 connected Ethernet 2" splits into six fields, and those from index 4
// on give "Ethernet 2". The columns are found by position and not by title, so a translated header
// does not matter. Several blanks in a row inside a name come back as one.
QStringList NetshInterface::interfaceNames(const QString& listing)
{
    QStringList names;
    for (const QString& raw : listing.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('-')))
            continue;
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")));
        bool numeric = false;
        fields.first().toInt(&numeric);
        // The header ("Idx Met MTU State Name", "Idx Met MTU 状态 名称") starts with a word.
        if (!numeric || fields.size() < 5)
            continue;
        names << fields.mid(4).join(QLatin1Char(' '));
    }
    return names;
}

QCoro::Task<CommandResult> NetshInterface::setPersistentMtu(QString adapter, qint64 mtu, Millis timeout) const
{
    return runChecked({},
                      interfaceArgs({"interface", "ipv4", "set", "subinterface", adapter, "mtu=" + QString::number(mtu),
                                     "store=persistent"}),
                      timeout);
}

// Replaces the adapter's server list with this one server, so it comes before the addDns calls
// that add further ones.
QCoro::Task<CommandResult> NetshInterface::setStaticDns(QString adapter, QString server, Millis timeout) const
{
    return runChecked({server}, interfaceArgs({"interface", "ip", "set", "dns", "name=" + adapter, "static", server}),
                      timeout);
}

QCoro::Task<CommandResult> NetshInterface::addDns(QString adapter, QString server, int position, Millis timeout) const
{
    return runChecked({server},
                      interfaceArgs({"interface", "ip", "add", "dns", "name=" + adapter, server,
                                     "index=" + QString::number(position)}),
                      timeout);
}

QCoro::Task<CommandResult> NetshInterface::setInterfaceMetric(QString adapter, int metric, Millis timeout) const
{
    return runChecked({}, interfaceArgs({"interface", "ipv4", "set", "interface", adapter, "metric=" + QString::number(metric)}),
                      timeout);
}

// Not a coroutine itself: it passes a copy of the runner to the static runScriptArgs, which
// therefore never touches this object while it waits.
QCoro::Task<CommandResult> NetshInterface::runScript(QString scriptPath, Millis timeout, CommandCancellation cancellation) const
{
    QStringList args;
    args << QStringLiteral("-f") << scriptPath;
    return runScriptArgs(_runner, std::move(args), timeout, std::move(cancellation));
}

QCoro::Task<CommandResult> NetshInterface::runScriptArgs(std::shared_ptr<CommandRunner> runner, QStringList args,
                                                         Millis timeout, CommandCancellation cancellation)
{
    if (!runner)
        co_return CommandResult::failure(QStringLiteral("No command runner"));
    co_return co_await runner->runCancellable(netshProgram, args, timeout, std::move(cancellation));
}

bool NetshInterface::isAlreadyExistsError(const CommandResult& result)
{
    return WindowsMessages::isAlreadyExists(result);
}

bool NetshInterface::isStrictCidr(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 2 || !Ipv4Text::isStrictDottedQuad(parts.at(0)))
        return false;
    const QString& prefix = parts.at(1);
    if (prefix.isEmpty() || prefix.size() > 2 || (prefix.size() > 1 && prefix.startsWith(QLatin1Char('0'))))
        return false;
    // isDigit() also accepts digits of other scripts, so the code point is limited to ASCII as
    // well. With at most two such digits, toInt() below cannot fail or overflow.
    for (const QChar c : prefix)
        if (!c.isDigit() || c.unicode() > 127)
            return false;
    return prefix.toInt() <= 32;
}

// The values enter the lines unquoted, which works because the checks leave only digits, dots and
// a slash. One bad prefix discards the lines already built, so the result is either complete or
// empty. No prefixes at all gives the context line alone, which is not empty.
QString NetshInterface::routeScript(const QStringList& prefixes, int interfaceIndex, const QString& nextHop, int metric)
{
    if (!Ipv4Text::isStrictDottedQuad(nextHop) || interfaceIndex <= 0)
        return {};
    // This line switches netsh to the interface ipv4 context, in which the "add route" lines after
    // it are understood.
    QString script = QStringLiteral("interface ipv4\n");
    for (const QString& prefix : prefixes) {
        if (!isStrictCidr(prefix))
            return {};
        script += QStringLiteral("add route prefix=%1 interface=%2 nexthop=%3 metric=%4 store=active\n")
                      .arg(prefix)
                      .arg(interfaceIndex)
                      .arg(nextHop)
                      .arg(metric);
    }
    return script;
}

// Counts lines, not routes: a message printed over two lines adds 2. The match on "interface" is
// case-sensitive.
int NetshInterface::failedScriptLines(const QString& output)
{
    int failed = 0;
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1String("interface")))
            ++failed;
    }
    return failed;
}
