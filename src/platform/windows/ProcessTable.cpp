/*
 * Asks netstat, tasklist, PowerShell and taskkill about processes through one shared CommandRunner
 * and turns their printed text into ids, names and paths. Each coroutine first checks its input,
 * then awaits a command. The three queries pass the output to a static parser that needs no runner
 * and can be used on stored text, while kill returns the command's result unparsed. Lines the
 * parsers can't read are skipped or give no value instead of raising an error.
 */
#include "platform/windows/ProcessTable.h"

#include "platform/CommandRunner.h"
#include "platform/windows/PowerShell.h"

#include <QRegularExpression>

namespace {

QStringList trimmedLines(const QString& text)
{
    // Empty lines stay in the result, so each parser has to pass over them itself.
    static const QRegularExpression lineBreak(QStringLiteral("\\r?\\n"));
    QStringList lines;
    for (const QString& line : text.split(lineBreak))
        lines << line.trimmed();
    return lines;
}

bool isPlainImageName(const QString& image)
{
    // Dots may only stand between non-empty parts: "xray.exe" passes, while ".exe", "a..b" and "a
    // b" do not. Quotes are refused too, which matters because the name ends up inside a quoted
    // filter.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*$"));
    return plain.match(image).hasMatch();
}

} // namespace

ProcessTable::ProcessTable(std::shared_ptr<CommandRunner> runner) : _runner(std::move(runner)) {}

QSet<qint64> ProcessTable::listeningPidsIn(const QString& netstatOutput, int port)
{
    // The lookahead stops a port from matching the start of a longer one: for port 80, ":80 "
    // counts and ":8080" does not.
    const QRegularExpression portMark(QStringLiteral(":%1(?!\\d)").arg(port));
    static const QRegularExpression trailingNumber(QStringLiteral("(\\d+)\\s*$"));
    QSet<qint64> pids;
    for (const QString& line : trimmedLines(netstatOutput)) {
        if (line.isEmpty() || !portMark.match(line).hasMatch())
            continue;
        // UDP lines have no state column, so they are kept on the port alone.
        if (line.toUpper().startsWith(QLatin1String("TCP")) && !line.contains(QLatin1String("LISTENING")))
            continue;
        // A line without a closing number captures an empty string, which converts to 0 and is
        // dropped below. The set merges a process that listens on both IPv4 and IPv6 into one id.
        const qint64 pid = trailingNumber.match(line).captured(1).toLongLong();
        if (pid > 0)
            pids.insert(pid);
    }
    return pids;
}

std::optional<QString> ProcessTable::imageNameIn(const QString& tasklistOutput)
{
    for (const QString& line : trimmedLines(tasklistOutput)) {
        if (line.isEmpty())
            continue;
        // This message has to be tested before the fallback below, which would otherwise return
        // its first word as an image name.
        if (line.toLower().contains(QLatin1String("no tasks are running")))
            return std::nullopt;
        // Splitting at quote-comma-quote keeps commas inside a field intact:
        // "xray.exe","1234","Console" yields "xray.exe with its opening quote, which is then
        // removed.
        if (line.startsWith(QLatin1Char('"')))
            return line.section(QStringLiteral("\",\""), 0, 0).remove(QLatin1Char('"')).trimmed();
        return line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    }
    return std::nullopt;
}

QList<ProcessTable::ProcessPath> ProcessTable::processPathsIn(const QString& output)
{
    QList<ProcessPath> processes;
    for (const QString& line : trimmedLines(output)) {
        const qsizetype bar = line.indexOf(QLatin1Char('|'));
        // Drops lines with no bar and lines with nothing before it. Only the first bar separates,
        // so "1234|" is kept as process 1234 with an empty path.
        if (bar <= 0)
            continue;
        bool numeric = false;
        const qint64 pid = line.left(bar).toLongLong(&numeric);
        if (numeric && pid > 0)
            processes << ProcessPath{pid, line.mid(bar + 1).trimmed()};
    }
    return processes;
}

QString ProcessTable::executablePathScript(const QStringList& images)
{
    QStringList names;
    // Two images give Name='a.exe' OR Name='b.exe'. The names are inserted without escaping, so
    // they must have passed isPlainImageName first, as executablePaths ensures.
    for (const QString& image : images)
        names << QStringLiteral("Name='%1'").arg(image);
    // With -ErrorAction Stop a failed query becomes a terminating error rather than a listing that
    // merely looks empty.
    return QStringLiteral("Get-CimInstance -ClassName Win32_Process -Filter \"%1\" -ErrorAction Stop | "
                          "ForEach-Object { [string]$_.ProcessId + '|' + $_.ExecutablePath }")
        .arg(names.join(QStringLiteral(" OR ")));
}

QCoro::Task<QSet<qint64>> ProcessTable::listeningPids(int port, Millis timeout) const
{
    // Taken before the first wait: the caller may drop this object while the command runs.
    const std::shared_ptr<CommandRunner> runner = _runner;
    if (!runner || port <= 0)
        co_return {};
    const QStringList args{QStringLiteral("-ano")};
    const CommandResult result = co_await runner->run(QStringLiteral("netstat"), args, timeout);
    if (!result.succeeded())
        co_return {};
    co_return listeningPidsIn(result.stdOutText(), port);
}

QCoro::Task<std::optional<QString>> ProcessTable::imageName(qint64 pid, Millis timeout) const
{
    const std::shared_ptr<CommandRunner> runner = _runner;
    if (!runner || pid <= 0)
        co_return std::nullopt;
    const QStringList args{QStringLiteral("/FI"), QStringLiteral("PID eq %1").arg(pid), QStringLiteral("/FO"),
                           QStringLiteral("CSV"), QStringLiteral("/NH")};
    const CommandResult result = co_await runner->run(QStringLiteral("tasklist"), args, timeout);
    // The exit code is not tested here: once tasklist has run to its end, its text alone decides.
    if (result.timedOut || result.failedToStart)
        co_return std::nullopt;
    co_return imageNameIn(result.stdOutText());
}

QCoro::Task<std::optional<QList<ProcessTable::ProcessPath>>> ProcessTable::executablePaths(QStringList images,
                                                                                          Millis timeout) const
{
    const std::shared_ptr<CommandRunner> runner = _runner;
    if (!runner || images.isEmpty())
        co_return std::nullopt;
    // One unsuitable name refuses the whole list, since all names are joined into a single script.
    for (const QString& image : images)
        if (!isPlainImageName(image))
            co_return std::nullopt;
    const CommandResult result = co_await PowerShell(runner).run(executablePathScript(images), timeout);
    // Callers must tell the two outcomes apart: no value means the query failed, an empty list
    // means it worked and found no such process.
    if (!result.succeeded())
        co_return std::nullopt;
    co_return processPathsIn(result.stdOutText());
}

QCoro::Task<CommandResult> ProcessTable::kill(qint64 pid, bool tree, Millis timeout) const
{
    const std::shared_ptr<CommandRunner> runner = _runner;
    if (!runner || pid <= 0)
        co_return CommandResult::failure(QStringLiteral("No process to end"));
    QStringList args{QStringLiteral("/PID"), QString::number(pid)};
    if (tree)
        args << QStringLiteral("/T");
    args << QStringLiteral("/F");
    co_return co_await runner->run(QStringLiteral("taskkill"), args, timeout);
}
