// netsh interface ipv6 route/prefixpolicy (their changes and listings), netsh interface
// teredo/6to4/isatap set and show state, and
// PowerShell's listing, switching and reading back of the adapters' IPv6 bindings (ms_tcpip6).
#include "support/windows/SimulatedWindows.h"

namespace {

// The refusal shared by the netsh forms that change something: exit code 1, with the message in
// the language host.text picks.
CommandResult elevationNeeded(const SimulatedWindows& host)
{
    return host.output(host.text(QStringLiteral("The requested operation requires elevation.\n"),
                                 QStringLiteral("请求的操作需要提升。\n")),
                       1);
}

CommandResult ok(const SimulatedWindows& host)
{
    return host.output(host.text(QStringLiteral("Ok.\n"), QStringLiteral("确定。\n")));
}

// Adds or deletes the ::/0 route of one interface in defaultRouteInterfaces, the list shownRoutes
// prints later. Metric and store are not read, so they have no effect on the listing.
std::optional<CommandResult> ipv6Route(SimulatedWindows& host, const SimCommandArgs& args)
{
    // interface ipv6 add route ::/0 interface=N metric=M store=active | delete route ::/0 interface=N
    if (!args.is(3, "route") || args.at(4) != QLatin1String("::/0") || !args.at(5).startsWith(QLatin1String("interface=")))
        return std::nullopt;
    bool numeric = false;
    // Skips the ten characters of "interface=": interface=12 gives 12, while interface=Ethernet is
    // not numeric and leaves the call unanswered.
    const int index = args.at(5).mid(10).toInt(&numeric);
    if (!numeric)
        return std::nullopt;
    if (!args.is(2, "add") && !args.is(2, "delete"))
        return std::nullopt;
    // The form is checked before the rights, so a call that is not of this form gets no answer
    // instead of a refusal.
    if (!host.isAdministrator())
        return elevationNeeded(host);
    // A reference, not a copy: the append and the removal below must reach the host's own state.
    QList<int>& routes = host.ipv6().defaultRouteInterfaces;
    if (args.is(2, "add")) {
        // A second add for the same interface fails with exit code 1 and leaves the list alone.
        // With one entry per interface, the single removeOne of a delete takes the route away
        // completely.
        if (routes.contains(index))
            return host.output(host.text(QStringLiteral("The object already exists.\n"), QStringLiteral("对象已存在。\n")), 1);
        routes.append(index);
        return ok(host);
    }
    if (args.is(2, "delete")) {
        if (!routes.removeOne(index))
            return host.output(host.text(QStringLiteral("Element not found.\n"), QStringLiteral("找不到元素。\n")), 1);
        return ok(host);
    }
    return std::nullopt;
}

std::optional<CommandResult> prefixPolicy(SimulatedWindows& host, const SimCommandArgs& args)
{
    // interface ipv6 set prefixpolicy <prefix> <precedence> <label>
    if (!args.is(2, "set") || !args.is(3, "prefixpolicy") || args.size() != 7)
        return std::nullopt;
    bool precedenceOk = false, labelOk = false;
    // The first number is the precedence and the second the label: "::1/128 50 0" stores 50 and 0.
    // If either is not a number the call is left unanswered and nothing is stored.
    const SimPrefixPolicy policy{args.at(5).toInt(&precedenceOk), args.at(6).toInt(&labelOk)};
    if (!precedenceOk || !labelOk)
        return std::nullopt;
    if (!host.isAdministrator())
        return elevationNeeded(host);
    // Indexing the map replaces the policy of a known prefix and adds one for a new prefix. The
    // prefix is the key exactly as typed, so two spellings of one prefix are two entries.
    host.ipv6().prefixPolicies[args.at(4)] = policy;
    return ok(host);
}

// interface teredo|6to4|isatap show state: Teredo names its configured state "Type".
std::optional<CommandResult> shownTransitionState(SimulatedWindows& host, const SimCommandArgs& args)
{
    if (args.size() != 4 || !args.is(2, "show") || !args.is(3, "state"))
        return std::nullopt;
    if (args.is(1, "teredo"))
        return host.output(QStringLiteral("Teredo Parameters\n---------------------------------------------\n"
                                          "Type                    : %1\nServer Name             : win1910.ipv6.microsoft.com\n"
                                          "Client Refresh Interval : 30 seconds\nClient Port             : unspecified\n"
                                          "State                   : offline\n")
                               .arg(host.ipv6().teredoState));
    // Points at the stored state instead of copying it, with null for any other interface word, so
    // that both services share the one listing below.
    const QString* state = args.is(1, "6to4") ? &host.ipv6().sixToFourState
        : args.is(1, "isatap")                ? &host.ipv6().isatapState
                                              : nullptr;
    if (!state)
        return std::nullopt;
    return host.output(QStringLiteral("%1 State\n-------------------------------------------------------\n"
                                      "State                              : %2\n")
                           .arg(args.is(1, "6to4") ? QStringLiteral("6to4 Service") : QStringLiteral("ISATAP"), *state));
}

// Lists what prefixPolicy stored, without asking for elevation.
std::optional<CommandResult> shownPrefixPolicies(SimulatedWindows& host, const SimCommandArgs& args)
{
    if (args.size() != 4 || !args.is(2, "show") || !args.is(3, "prefixpolicies"))
        return std::nullopt;
    QString out = QStringLiteral("Querying active state...\n\nPrecedence  Label  Prefix\n----------  -----  "
                                 "--------------------------------\n");
    const QMap<QString, SimPrefixPolicy>& policies = host.ipv6().prefixPolicies;
    // QMap iterates in key order, so the rows are sorted by prefix text and not by precedence. The
    // widths 10 and 5 right-align the numbers under their headings: precedence 50 is preceded by
    // eight spaces.
    for (auto it = policies.cbegin(); it != policies.cend(); ++it)
        out += QStringLiteral("%1  %2  %3\n").arg(it.value().precedence, 10).arg(it.value().label, 5).arg(it.key());
    return host.output(out + QStringLiteral("\n"));
}

// interface ipv6 show route: the loopback's own ::1/128 and each ::/0 route added, as netsh
// lists them (the interface's name in the last column).
std::optional<CommandResult> shownRoutes(SimulatedWindows& host, const SimCommandArgs& args)
{
    if (args.size() != 4 || !args.is(2, "show") || !args.is(3, "route"))
        return std::nullopt;
    // The widths 7, 8, 3, 24 and 3 repeat the dashes of the heading, so both must change together.
    // Passing six strings to one arg() call fills them in a single pass, which keeps a "%1" inside
    // an adapter's name from being replaced.
    const auto row = [](const QString& type, int metric, const QString& prefix, int index, const QString& name) {
        return QStringLiteral("%1  %2  %3  %4  %5  %6\n")
            .arg(QStringLiteral("No").leftJustified(7), type.leftJustified(8), QString::number(metric).leftJustified(3),
                 prefix.leftJustified(24), QString::number(index).rightJustified(3), name);
    };
    const QString loopback = QStringLiteral("Loopback Pseudo-Interface 1");
    QString out = QStringLiteral("\nPublish  Type      Met  Prefix                    Idx  Gateway/Interface Name\n"
                                 "-------  --------  ---  ------------------------  ---  ------------------------\n");
    // Rows follow the order in which the routes were added. A route may name an index that has no
    // adapter; it is still listed, as "Interface 7" for index 7.
    for (const int index : host.ipv6().defaultRouteInterfaces) {
        const SimAdapter* adapter = host.adapterByIndex(index);
        out += row(QStringLiteral("Manual"), 1, QStringLiteral("::/0"), index,
                   index == 1 ? loopback : adapter ? adapter->name : QStringLiteral("Interface %1").arg(index));
    }
    out += row(QStringLiteral("System"), 256, QStringLiteral("::1/128"), 1, loopback);
    return host.output(out + QStringLiteral("\n"));
}

// Handles show first and then set for the three transition interfaces. The new state is stored in
// lower case and its value is not checked, so after "set state Disabled" a show prints "disabled".
std::optional<CommandResult> transitionState(SimulatedWindows& host, const SimCommandArgs& args)
{
    if (std::optional<CommandResult> shown = shownTransitionState(host, args))
        return shown;
    // interface teredo|6to4|isatap set state <state>
    if (args.size() != 5 || !args.is(2, "set") || !args.is(3, "state"))
        return std::nullopt;
    // Picks the field first, so that the rights check and the write below are the same for all
    // three interfaces.
    QString* state = nullptr;
    if (args.is(1, "teredo"))
        state = &host.ipv6().teredoState;
    else if (args.is(1, "6to4"))
        state = &host.ipv6().sixToFourState;
    else if (args.is(1, "isatap"))
        state = &host.ipv6().isatapState;
    if (!state)
        return std::nullopt;
    // Only set gets this far; show has already been answered above and works without elevation.
    if (!host.isAdministrator())
        return elevationNeeded(host);
    *state = args.at(4).toLower();
    return ok(host);
}

// Routes a netsh call by its second word: the transition interfaces go to transitionState, ipv6 to
// the four forms below. Anything else, such as "interface show interface", gets no answer from
// here.
std::optional<CommandResult> netshIpv6(SimulatedWindows& host, const SimCommandArgs& args)
{
    if (!args.is(0, "interface"))
        return std::nullopt;
    const bool ipv6 = args.is(1, "ipv6");
    const bool transition = args.is(1, "teredo") || args.is(1, "6to4") || args.is(1, "isatap");
    if (!ipv6 && !transition)
        return std::nullopt;
    if (transition)
        return transitionState(host, args);
    // The four forms exclude one another by their third and fourth words (add or delete, show
    // prefixpolicies, show route, set), so at most one of them answers and their order does not
    // affect the result.
    if (std::optional<CommandResult> answer = ipv6Route(host, args))
        return answer;
    if (std::optional<CommandResult> shown = shownPrefixPolicies(host, args))
        return shown;
    if (std::optional<CommandResult> shown = shownRoutes(host, args))
        return shown;
    return prefixPolicy(host, args);
}

// The script after -Command when the call is "-NoProfile -NonInteractive [-WindowStyle Hidden]
// -Command <script>".
std::optional<QString> commandScript(const SimCommandArgs& args)
{
    // -Command must be the last argument but one: with six arguments it has to stand at index 4,
    // since 4 + 2 is 6. What comes before it is not checked.
    const qsizetype at = args.all().indexOf(QStringLiteral("-Command"));
    if (at < 0 || at + 2 != args.size())
        return std::nullopt;
    return args.at(int(at) + 1);
}

// Repeats in C++ the three -notlike filters of boundListingScript, so a name added to one has to
// be added to the other. Lowering the case first matches PowerShell's -notlike, which ignores
// case: "MyTUN0" is excluded.
bool excludedFromBindingChanges(const QString& name)
{
    const QString lower = name.toLower();
    return lower.contains(QLatin1String("tun")) || lower.contains(QLatin1String("owlvpn"))
        || lower.contains(QLatin1String("quorvia"));
}

// Compared as a whole with the script that was passed, so a difference of one space is enough for
// bindingScript not to recognise the listing.
const QString boundListingScript = QStringLiteral(
    "Get-NetAdapter | Where-Object { $_.Status -eq 'Up' -and $_.Name -notlike '*tun*' -and $_.Name -notlike '*OwlVPN*' "
    "-and $_.Name -notlike '*Quorvia*' } | Get-NetAdapterBinding -ComponentID ms_tcpip6 -ErrorAction SilentlyContinue | "
    "Where-Object { $_.Enabled } | ForEach-Object { $_.Name }");

// "'a','b''s'" -> {"a", "b's"}; nothing when the text is not such a list.
std::optional<QStringList> quotedNames(const QString& list)
{
    // A doubled quote stands for one quote inside a name, as in PowerShell. In 'a','b''s' the
    // first match takes 'a', with its comma and ends at 4; the second captures b''s, which becomes
    // b's.
    static const QRegularExpression item(QStringLiteral("'((?:[^']|'')*)'(,|$)"));
    QStringList names;
    qsizetype at = 0;
    while (at < list.size()) {
        // Anchoring at the offset means an item must start exactly where the last one ended;
        // without it, stray text between two names would be skipped. Each match takes at least two
        // quotes, so the loop ends.
        const QRegularExpressionMatch match = item.match(list, at, QRegularExpression::NormalMatch,
                                                          QRegularExpression::AnchorAtOffsetMatchOption);
        if (!match.hasMatch())
            return std::nullopt;
        names << match.captured(1).replace(QStringLiteral("''"), QStringLiteral("'"));
        at = match.capturedEnd(0);
    }
    // An empty text never enters the loop and counts as no list.
    if (names.isEmpty())
        return std::nullopt;
    return names;
}

// Tries the three known scripts in turn: the listing of bound adapters, the reading back of named
// ones, and Enable or Disable. All work on SimAdapter::ipv6Bound, so a change shows in the next
// listing or reading.
std::optional<CommandResult> bindingScript(SimulatedWindows& host, const SimCommandArgs& args)
{
    const std::optional<QString> script = commandScript(args);
    if (!script)
        return std::nullopt;
    if (*script == boundListingScript) {
        QString out;
        for (const SimAdapter& adapter : host.adapters())
            if (adapter.isUp() && adapter.ipv6Bound && !excludedFromBindingChanges(adapter.name))
                out += adapter.name + QLatin1Char('\n');
        return host.output(out);
    }
    // The name list is captured loosely with (.+) and then checked by quotedNames, which rejects
    // whatever is not a quoted list.
    static const QRegularExpression state(QStringLiteral(
        "^Get-NetAdapterBinding -Name (.+) -ComponentID ms_tcpip6 -ErrorAction SilentlyContinue \\| "
        "ForEach-Object \\{ \\$_\\.Name \\+ '\\|' \\+ \\$_\\.Enabled \\}$"));
    if (const QRegularExpressionMatch asked = state.match(*script); asked.hasMatch()) {
        const std::optional<QStringList> names = quotedNames(asked.captured(1));
        if (!names)
            return std::nullopt;
        QString out;
        // Names without an adapter are passed over, as SilentlyContinue has it: asking for one
        // known and one unknown name gives a single line.
        for (const QString& name : *names)
            if (const SimAdapter* adapter = host.adapter(name))
                out += adapter->name + (adapter->ipv6Bound ? QStringLiteral("|True\n") : QStringLiteral("|False\n"));
        return host.output(out);
    }
    static const QRegularExpression change(QStringLiteral(
        "^(Enable|Disable)-NetAdapterBinding -Name (.+) -ComponentID ms_tcpip6 -ErrorAction SilentlyContinue$"));
    const QRegularExpressionMatch match = change.match(*script);
    if (!match.hasMatch())
        return std::nullopt;
    const std::optional<QStringList> names = quotedNames(match.captured(2));
    if (!names)
        return std::nullopt;
    // Only the change needs elevation, and it is checked before the first adapter is touched, so a
    // refusal leaves every binding as it was.
    if (!host.isAdministrator())
        return host.error(QStringLiteral("Access is denied.\n"));
    const bool bind = match.captured(1) == QLatin1String("Enable");
    for (const QString& name : *names)
        if (SimAdapter* adapter = host.adapter(name))
            adapter->ipv6Bound = bind;
    return host.output(QString());
}

} // namespace

QV_SIMULATED_COMMAND(netsh, netshIpv6)
QV_SIMULATED_COMMAND(powershell, bindingScript)
