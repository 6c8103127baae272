// netsh interface ip/ipv4: an adapter's static address, DNS servers, MTU and metric. netsh
// writes its failures to standard output with exit code 1.
#include "support/windows/SimulatedWindows.h"

#include <algorithm>

namespace {

// Builds the refusals of the setters below. A refusal is still an answer, with exit code 1; the
// setters return nullopt only when the arguments don't have the form they handle. Callers pass
// both wordings and host.text picks one.
CommandResult failure(const SimulatedWindows& host, const QString& english, const QString& chinese)
{
    return host.output(host.text(english, chinese) + QStringLiteral("\n\n"), 1);
}

CommandResult notFound(const SimulatedWindows& host, const QString& name)
{
    return failure(host, QStringLiteral("The interface %1 was not found.").arg(name), QStringLiteral("找不到接口 %1。").arg(name));
}

// The address and DNS forms answer success with just a blank line, while the subinterface and
// interface forms print "Ok.".
CommandResult okResult(const SimulatedWindows& host)
{
    return host.output(QStringLiteral("\n"));
}

// "name=X" or a bare name, as netsh takes both.
QString adapterName(const QString& arg)
{
    return arg.startsWith(QLatin1String("name="), Qt::CaseInsensitive) ? arg.mid(5) : arg;
}

// Checks the form, then the adapter, then whether the address is taken, and changes the adapter
// only after all three, so a refused command leaves it as it was.
std::optional<CommandResult> setAddress(SimulatedWindows& host, const SimCommandArgs& args)
{
    // interface ip set address name=X static A M [G]
    if ((args.size() != 8 && args.size() != 9) || !args.is(5, QStringLiteral("static")))
        return std::nullopt;
    SimAdapter* adapter = host.adapter(adapterName(args.at(4)));
    if (!adapter)
        return notFound(host, adapterName(args.at(4)));
    const QString address = args.at(6);
    // The loop doesn't leave out the adapter being set, so giving it the address it already has is
    // refused too.
    for (const SimAdapter& other : host.adapters())
        if (other.ipv4Address == address)
            return failure(host, QStringLiteral("The object already exists."), QStringLiteral("对象已存在。"));
    adapter->ipv4Address = address;
    adapter->ipv4Mask = args.at(7);
    // The eight-argument form therefore also clears a gateway set earlier.
    adapter->gateway = args.at(8); // empty without one
    adapter->dhcp = false;
    return okResult(host);
}

// Replaces the whole server list with the one server, so further servers have to be added with
// addDns afterwards.
std::optional<CommandResult> setDns(SimulatedWindows& host, const SimCommandArgs& args)
{
    // interface ip set dns name=X static S
    if (args.size() != 7 || !args.is(5, QStringLiteral("static")))
        return std::nullopt;
    SimAdapter* adapter = host.adapter(adapterName(args.at(4)));
    if (!adapter)
        return notFound(host, adapterName(args.at(4)));
    adapter->dnsServers = {args.at(6)};
    return okResult(host);
}

// Inserts a server at a 1-based position and moves later ones down; one already in the list is
// refused, whatever index is asked for.
std::optional<CommandResult> addDns(SimulatedWindows& host, const SimCommandArgs& args)
{
    // interface ip add dns name=X S index=N
    if (args.size() != 7 || !args.at(6).startsWith(QLatin1String("index="), Qt::CaseInsensitive))
        return std::nullopt;
    SimAdapter* adapter = host.adapter(adapterName(args.at(4)));
    if (!adapter)
        return notFound(host, adapterName(args.at(4)));
    if (adapter->dnsServers.contains(args.at(5)))
        return failure(host, QStringLiteral("The object already exists."), QStringLiteral("对象已存在。"));
    // Keeps the insert within the list. With one server present the range is 1 to 2: index=2
    // appends, index=9 is cut to 2 and appends as well, and index=0 or text that isn't a number
    // becomes 1 and goes to the front.
    const int position = std::clamp(args.at(6).mid(6).toInt(), 1, int(adapter->dnsServers.size()) + 1);
    adapter->dnsServers.insert(position - 1, args.at(5));
    return okResult(host);
}

// Only the first six arguments are needed; whatever follows the mtu, such as store=persistent, is
// accepted without being looked at.
std::optional<CommandResult> setSubinterface(SimulatedWindows& host, const SimCommandArgs& args)
{
    // interface ipv4 set subinterface X mtu=N store=persistent
    if (args.size() < 6 || !args.at(5).startsWith(QLatin1String("mtu="), Qt::CaseInsensitive))
        return std::nullopt;
    SimAdapter* adapter = host.adapter(adapterName(args.at(4)));
    if (!adapter)
        return notFound(host, adapterName(args.at(4)));
    bool numeric = false;
    const int mtu = args.at(5).mid(4).toInt(&numeric);
    // toInt gives 0 for text that isn't a number and clears the flag. So mtu=abc and mtu=575 are
    // refused with the old MTU kept, while mtu=576 is stored.
    if (!numeric || mtu < 576)
        return failure(host, QStringLiteral("The parameter is incorrect."), QStringLiteral("参数错误。"));
    adapter->mtu = mtu;
    return host.output(host.text(QStringLiteral("Ok.\n\n"), QStringLiteral("确定。\n\n")));
}

std::optional<CommandResult> setInterface(SimulatedWindows& host, const SimCommandArgs& args)
{
    // interface ipv4 set interface X metric=N
    if (args.size() != 6 || !args.at(5).startsWith(QLatin1String("metric="), Qt::CaseInsensitive))
        return std::nullopt;
    SimAdapter* adapter = host.adapter(adapterName(args.at(4)));
    if (!adapter)
        return notFound(host, adapterName(args.at(4)));
    // Skips the seven characters of "metric=", so metric=5 stores 5. This is the interface's own
    // metric, which is added to each route's metric when routes are printed.
    adapter->metric = args.at(5).mid(7).toInt();
    return host.output(host.text(QStringLiteral("Ok.\n\n"), QStringLiteral("确定。\n\n")));
}

// Picks the setter by the words after "interface". Addresses and DNS servers are matched only
// under ip, MTU and metric only under ipv4; another mix, such as ipv4 set address, gets nullopt.
std::optional<CommandResult> netshInterfaceCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    if (!args.is(0, QStringLiteral("interface")))
        return std::nullopt;
    const bool ip = args.is(1, QStringLiteral("ip"));
    const bool ipv4 = args.is(1, QStringLiteral("ipv4"));
    if (ip && args.is(2, QStringLiteral("set")) && args.is(3, QStringLiteral("address")))
        return setAddress(host, args);
    if (ip && args.is(2, QStringLiteral("set")) && args.is(3, QStringLiteral("dns")))
        return setDns(host, args);
    if (ip && args.is(2, QStringLiteral("add")) && args.is(3, QStringLiteral("dns")))
        return addDns(host, args);
    if (ipv4 && args.is(2, QStringLiteral("set")) && args.is(3, QStringLiteral("subinterface")))
        return setSubinterface(host, args);
    if (ipv4 && args.is(2, QStringLiteral("set")) && args.is(3, QStringLiteral("interface")))
        return setInterface(host, args);
    return std::nullopt;
}

} // namespace

QV_SIMULATED_COMMAND(netsh, netshInterfaceCommand)
