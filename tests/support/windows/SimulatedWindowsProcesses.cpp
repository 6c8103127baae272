// tasklist, taskkill and netstat: the process list and its listening sockets.
#include "support/windows/SimulatedWindows.h"

#include <QRegularExpression>
#include <algorithm>

namespace {

// Runs three commands over the host's process list: tasklist filters and prints it, taskkill ends
// processes in it, and netstat prints the listening sockets of its processes. Each command first
// checks its switches and returns nullopt for forms it does not model, then builds the whole text
// in the host's language. Only taskkill changes the host, so it works on copies of the processes
// while it does.
QString memory(qint64 kb)
{
    QString digits = QString::number(kb);
    // Works from the right, so an inserted comma does not shift the places still to come: 1234567
    // gets one at 4, then one at 1, and becomes 1,234,567.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits + QStringLiteral(" K");
}

// One /fi condition. The field and the operator are held in upper case, as parseFilter stores
// them, because matches() compares them with upper-case words.
struct TaskFilter
{
    QString field;
    QString op;
    QString value;

    // Relies on parseFilter for valid contents: an image filter with an operator other than EQ
    // counts as NE, and a PID value is taken to be a number.
    bool matches(const SimProcess& p) const
    {
        if (field == QLatin1String("IMAGENAME")) {
            // The pattern made from a wildcard covers the whole name, so "note.exe" does not match
            // notepad.exe but "note*" does.
            const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(value),
                                             QRegularExpression::CaseInsensitiveOption);
            const bool equal = pattern.match(p.image).hasMatch();
            return op == QLatin1String("EQ") ? equal : !equal;
        }
        const qint64 wanted = value.toLongLong();
        if (op == QLatin1String("EQ")) return p.pid == wanted;
        if (op == QLatin1String("NE")) return p.pid != wanted;
        if (op == QLatin1String("GT")) return p.pid > wanted;
        if (op == QLatin1String("LT")) return p.pid < wanted;
        if (op == QLatin1String("GE")) return p.pid >= wanted;
        // LE is the one operator left here.
        return p.pid <= wanted;
    }
};

// Returns nullopt for text that is no valid filter, which tasklist reports as an error rather than
// declining the command.
std::optional<TaskFilter> parseFilter(const QString& text)
{
    // The lazy value group leaves trailing blanks to the end of the pattern: " pid ge 100 " gives
    // PID, GE and "100".
    static const QRegularExpression form(QStringLiteral("^\\s*(IMAGENAME|PID)\\s+(eq|ne|gt|lt|ge|le)\\s+(.*?)\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    TaskFilter filter{match.captured(1).toUpper(), match.captured(2).toUpper(), match.captured(3)};
    // Names can only be equal or different, so the ordering operators are refused for them.
    if (filter.field == QLatin1String("IMAGENAME") && filter.op != QLatin1String("EQ") && filter.op != QLatin1String("NE"))
        return std::nullopt;
    // Starts as true so that image filters pass; only a PID filter has its value tested as a
    // number.
    bool numeric = true;
    if (filter.field == QLatin1String("PID"))
        filter.value.toLongLong(&numeric);
    return numeric ? std::optional(filter) : std::nullopt;
}

// Every field is quoted because memory() puts commas into its numbers; unquoted, "12,345 K" would
// split into two columns.
QString csv(const QStringList& fields)
{
    QStringList quoted;
    for (const QString& field : fields)
        quoted << QLatin1Char('"') + field + QLatin1Char('"');
    return quoted.join(QLatin1Char(','));
}

// Checks the switches, parses the filters, picks the processes and then prints them as CSV or as a
// table. An unmodelled form gives nullopt, while a malformed filter gives an error as the
// command's result.
std::optional<CommandResult> tasklistCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    for (const QString& arg : args.all())
        if (SimCommandArgs::isSwitch(arg) && !SimCommandArgs::sameSwitch(arg, QStringLiteral("fi"))
            && !SimCommandArgs::sameSwitch(arg, QStringLiteral("fo")) && !SimCommandArgs::sameSwitch(arg, QStringLiteral("nh")))
            return std::nullopt; // /V, /SVC, /M and remote forms are not modelled
    if (!args.positional({QStringLiteral("/fi"), QStringLiteral("/fo")}).isEmpty())
        return std::nullopt;
    QList<TaskFilter> filters;
    for (const QString& text : args.valuesOf(QStringLiteral("/fi"))) {
        const std::optional<TaskFilter> filter = parseFilter(text);
        if (!filter)
            return host.error(host.text(QStringLiteral("ERROR: The search filter cannot be recognized.\n"),
                                        QStringLiteral("错误: 无法识别搜索筛选器。\n")));
        filters << *filter;
    }
    // Upper case lets "csv" and "CSV" both work. TABLE is the default, and other formats such as
    // LIST are declined.
    const QString format = args.valueOf(QStringLiteral("/fo")).value_or(QStringLiteral("TABLE")).toUpper();
    if (format != QLatin1String("TABLE") && format != QLatin1String("CSV"))
        return std::nullopt;
    const bool header = !args.hasSwitch(QStringLiteral("/nh"));

    QList<SimProcess> shown;
    // A process must pass all filters. With no filter all_of is true for each process, so the
    // whole list is shown.
    for (const SimProcess& p : host.processes())
        if (std::all_of(filters.cbegin(), filters.cend(), [&p](const TaskFilter& f) { return f.matches(p); }))
            shown << p;
    // Finding nothing is not an error: the INFO line goes to the normal output. It comes before
    // the choice of format, so a caller asking for CSV gets this plain line too.
    if (shown.isEmpty())
        return host.output(host.text(QStringLiteral("INFO: No tasks are running which match the specified criteria.\n"),
                                     QStringLiteral("信息: 没有运行的任务匹配指定标准。\n")));
    QString out;
    if (format == QLatin1String("CSV")) {
        if (header)
            out += host.text(QStringLiteral("\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"\n"),
                             QStringLiteral("\"映像名称\",\"PID\",\"会话名\",\"会话#\",\"内存使用\"\n"));
        for (const SimProcess& p : shown)
            out += csv({p.image, QString::number(p.pid), p.sessionName, QString::number(p.session), memory(p.memoryKb)})
                + QLatin1Char('\n');
        return host.output(out);
    }
    // The blank first line belongs to the table form and stays even when /nh drops the heading.
    out += QLatin1Char('\n');
    if (header) {
        out += host.text(QStringLiteral("Image Name                     PID Session Name        Session#    Mem Usage\n"),
                         QStringLiteral("映像名称                       PID 会话名              会话#       内存使用\n"));
        out += QStringLiteral("========================= ======== ================ =========== ============\n");
    }
    // Long names are cut to their columns, 25 characters for the image and 16 for the session, so
    // the numbers stay aligned. A 30-character image name loses its last 5 here, while the CSV
    // form keeps it whole.
    for (const SimProcess& p : shown)
        out += QStringLiteral("%1 %2 %3 %4 %5\n")
                   .arg(p.image.left(25).leftJustified(25), QString::number(p.pid).rightJustified(8),
                        p.sessionName.left(16).leftJustified(16), QString::number(p.session).rightJustified(11),
                        memory(p.memoryKb).rightJustified(12));
    return host.output(out);
}

// Gathers the messages and failures of all targets, so that one bad target does not stop the rest
// and the exit code is settled once at the end.
struct KillReport
{
    QString out;
    QString err;
    bool anyMissing = false;
    bool anyRefused = false;
};

// Ends one process, or adds a refusal to the report. The process passed in must be a copy, not an
// entry of the host's own list, since terminate() changes that list.
void killOne(SimulatedWindows& host, const SimProcess& p, bool tree, bool byImage, KillReport& report)
{
    // Refused even with /f: PID 0, the PID that stands for 4 in the simulation, and session 0
    // processes when the host is not elevated.
    if (p.pid == 0 || p.pid == SimulatedWindows::simulatedPid(4) || (p.session == 0 && !host.isAdministrator())) {
        report.err += host.text(QStringLiteral("ERROR: The process with PID %1 could not be terminated.\nReason: Access is denied.\n"),
                                QStringLiteral("错误: 无法终止 PID 为 %1 的进程。\n原因: 拒绝访问。\n"))
                          .arg(p.pid);
        report.anyRefused = true;
        return;
    }
    // The tree wording wins over the image wording, so /im together with /t reports the child and
    // parent PIDs and not the name.
    if (tree)
        report.out += host.text(QStringLiteral("SUCCESS: The process with PID %1 (child process of PID %2) has been terminated.\n"),
                                QStringLiteral("成功: 已终止 PID %1 (属于 PID %2 子进程)的进程。\n"))
                          .arg(p.pid)
                          .arg(p.parentPid);
    else if (byImage)
        report.out += host.text(QStringLiteral("SUCCESS: The process \"%1\" with PID %2 has been terminated.\n"),
                                QStringLiteral("成功: 已终止进程 \"%1\"，其 PID 为 %2。\n"))
                          .arg(p.image)
                          .arg(p.pid);
    else
        report.out += host.text(QStringLiteral("SUCCESS: The process with PID %1 has been terminated.\n"),
                                QStringLiteral("成功: 已终止 PID 为 %1 的进程。\n"))
                          .arg(p.pid);
    host.terminate(p.pid, tree);
}

std::optional<CommandResult> taskkillCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    for (const QString& arg : args.all())
        if (SimCommandArgs::isSwitch(arg) && !SimCommandArgs::sameSwitch(arg, QStringLiteral("f"))
            && !SimCommandArgs::sameSwitch(arg, QStringLiteral("t")) && !SimCommandArgs::sameSwitch(arg, QStringLiteral("im"))
            && !SimCommandArgs::sameSwitch(arg, QStringLiteral("pid")))
            return std::nullopt;
    const QStringList images = args.valuesOf(QStringLiteral("/im"));
    const QStringList pids = args.valuesOf(QStringLiteral("/pid"));
    // At least one target is needed, and words that belong to neither /im nor /pid count as a
    // syntax error. Unknown switches were declined earlier, so they do not reach this message.
    if ((images.isEmpty() && pids.isEmpty()) || !args.positional({QStringLiteral("/im"), QStringLiteral("/pid")}).isEmpty())
        return host.error(host.text(QStringLiteral("ERROR: Invalid syntax. Neither /FI nor /PID nor /IM were specified.\nType \"TASKKILL /?\" for usage.\n"),
                                    QStringLiteral("错误: 无效语法。没有指定 /FI、/PID 或 /IM。\n键入 \"TASKKILL /?\" 以了解用法。\n")));
    const bool force = args.hasSwitch(QStringLiteral("/f"));
    const bool tree = args.hasSwitch(QStringLiteral("/t"));
    KillReport report;
    // Without /f no process is ended; each one found is reported as refused, which leads to exit
    // code 1.
    auto refuseUnforced = [&](const SimProcess& p) {
        report.err += host.text(QStringLiteral("ERROR: The process with PID %1 could not be terminated.\nReason: This process can only be terminated forcefully (with /F option).\n"),
                                QStringLiteral("错误: 无法终止 PID 为 %1 的进程。\n原因: 只能强行终止这个进程(带 /F 选项)。\n"))
                          .arg(p.pid);
        report.anyRefused = true;
    };
    // Takes text because it serves image patterns and PIDs alike, including a PID that is not a
    // number.
    auto notFound = [&](const QString& what) {
        report.err += host.text(QStringLiteral("ERROR: The process \"%1\" not found.\n"),
                                QStringLiteral("错误: 没有找到进程 \"%1\"。\n"))
                          .arg(what);
        report.anyMissing = true;
    };
    for (const QString& image : images) {
        const QRegularExpression pattern(QRegularExpression::wildcardToRegularExpression(image),
                                         QRegularExpression::CaseInsensitiveOption);
        // The matches are copied before the first kill, because ending a process while walking the
        // host's list would change the list under the loop.
        QList<SimProcess> matching;
        for (const SimProcess& p : host.processes())
            if (pattern.match(p.image).hasMatch())
                matching << p;
        if (matching.isEmpty())
            notFound(image);
        for (const SimProcess& p : matching) {
            if (!host.process(p.pid))
                continue; // already ended with an earlier tree
            force ? killOne(host, p, tree, true, report) : refuseUnforced(p);
        }
    }
    // PIDs come after all images, so a PID that an /im pattern has already ended is reported as
    // not found.
    for (const QString& pidText : pids) {
        bool numeric = false;
        const qint64 pid = pidText.toLongLong(&numeric);
        SimProcess* p = numeric ? host.process(pid) : nullptr;
        if (!p) {
            notFound(pidText);
            continue;
        }
        // Copied because p points into the host's list, which killOne changes.
        const SimProcess copy = *p;
        force ? killOne(host, copy, tree, false, report) : refuseUnforced(copy);
    }
    // A missing target outweighs a refused one: one of each gives 128, a refusal alone 1. Both
    // apply even when other targets were ended.
    const int exitCode = report.anyMissing ? 128 : report.anyRefused ? 1 : 0;
    return host.result(exitCode, report.out, report.err);
}

std::optional<CommandResult> netstatCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    // The letters of all switches are pooled, so "-ano" and "-a -n -o" mean the same. The n is
    // accepted but changes nothing, as addresses and ports are printed as numbers anyway.
    QString letters;
    for (const QString& arg : args.all()) {
        if (!SimCommandArgs::isSwitch(arg))
            return std::nullopt;
        letters += arg.mid(1).toLower();
    }
    for (QChar letter : letters)
        if (!QStringLiteral("ano").contains(letter))
            return std::nullopt; // statistics, routes and the other views are not modelled
    const bool all = letters.contains(QLatin1Char('a'));
    const bool withPid = letters.contains(QLatin1Char('o'));
    QString out = QStringLiteral("\n") + host.text(QStringLiteral("Active Connections"), QStringLiteral("活动连接")) + QStringLiteral("\n\n");
    out += host.text(QStringLiteral("  Proto  Local Address          Foreign Address        State"),
                     QStringLiteral("  协议  本地地址          外部地址        状态"))
        + (withPid ? QStringLiteral("           PID") : QString()) + QLatin1Char('\n');
    if (!all)
        return host.output(out); // only listening sockets are modelled, and those need -a

    // One line of the listing. The sockets of all processes are flattened into these rows first,
    // so that they can be sorted across processes.
    struct Row { QString proto; QString local; int port; qint64 pid; };
    QList<Row> rows;
    for (const SimProcess& p : host.processes())
        for (const SimSocket& s : host.listeningSockets(p))
            rows << Row{s.protocol.toUpper(), s.address, s.port, p.pid};
    // TCP sorts before UDP, then by port as a number, so 80 comes before 443, then by address as
    // text. Sockets equal in all three keep the order of the process list.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return std::tie(a.proto, a.port, a.local) < std::tie(b.proto, b.port, b.local);
    });
    for (const Row& row : rows) {
        const bool tcp = row.proto == QLatin1String("TCP");
        const QString local = row.local + QLatin1Char(':') + QString::number(row.port);
        const QString foreign = tcp ? QStringLiteral("0.0.0.0:0") : QStringLiteral("*:*");
        // UDP has no state, but the empty text is still padded to 15 characters so that the PID
        // column lines up.
        QString line = QStringLiteral("  %1 %2 %3 %4").arg(row.proto.leftJustified(6), local.leftJustified(22),
                                                           foreign.leftJustified(22),
                                                           (tcp ? QStringLiteral("LISTENING") : QString()).leftJustified(15));
        line += withPid ? QLatin1Char(' ') + QString::number(row.pid) : QString();
        // Without a PID column the padding at the end is dropped. trimmed() also takes the two
        // leading blanks, so they are put back.
        out += (withPid ? line : line.trimmed().prepend(QStringLiteral("  "))) + QLatin1Char('\n');
    }
    return host.output(out);
}

} // namespace

QV_SIMULATED_COMMAND(tasklist, tasklistCommand)
QV_SIMULATED_COMMAND(taskkill, taskkillCommand)
QV_SIMULATED_COMMAND(netstat, netstatCommand)
