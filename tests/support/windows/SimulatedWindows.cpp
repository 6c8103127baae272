/*
 * Simulates one Windows machine in memory: its adapters, routes, registry, files and processes,
 * and the commands that work on them. Commands enter through run(), runSync() or startDetached(),
 * get their outcome from answer() and are recorded. Programs enter through start(), which gives
 * either a scripted SimulatedProcess or a real child listed under the simulated name. Both kinds
 * share one process table, and processEnded() takes them out of it and runs the exit hooks.
 * Callbacks that may outlive the machine check _alive before they touch it.
 */
#include "support/windows/SimulatedWindows.h"

#include "base/Async.h"
#include "base/Clock.h"
#include "platform/ConsoleDecoder.h"
#include "platform/windows/SystemToolPath.h"
#include "support/windows/SimulatedProcess.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <algorithm>

#include <sys/stat.h>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace {

// A function-local static is built on first use, so a registration made while another source file
// initialises its statics finds a ready map. The handlers are shared by all simulated machines.
QMap<QString, QList<SimulatedWindows::Handler>>& handlerRegistry()
{
    static QMap<QString, QList<SimulatedWindows::Handler>> handlers;
    return handlers;
}

QString quoteArgument(const QString& arg)
{
    // An empty argument must be quoted or it would vanish from the line. Fault prefixes and hook
    // patterns are matched against this rendering, so they must include the quotes around an
    // argument with a blank.
    if (!arg.isEmpty() && !arg.contains(QLatin1Char(' ')) && !arg.contains(QLatin1Char('\t'))
        && !arg.contains(QLatin1Char('"')))
        return arg;
    QString escaped = arg;
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString renderLine(const QString& name, const QStringList& args)
{
    QStringList parts{name};
    for (const QString& arg : args)
        parts << quoteArgument(arg);
    return parts.join(QLatin1Char(' '));
}

QString imageOf(const QString& program)
{
    // Takes both kinds of separator, as real paths use "/". Without either, both searches give -1
    // and the whole name is kept.
    const qsizetype cut = std::max(program.lastIndexOf(QLatin1Char('/')), program.lastIndexOf(QLatin1Char('\\')));
    return program.mid(cut + 1);
}

CommandResult timedOutResult()
{
    CommandResult result;
    result.exitCode = 1;
    result.timedOut = true;
    return result;
}

CommandResult notStartedResult()
{
    CommandResult result = CommandResult::failure(QStringLiteral("The system cannot find the file specified."));
    result.failedToStart = true;
    return result;
}

// Why the client's runner would not start the tool at all: by the client's own measure (the
// tool by its full path, as the runner starts it).
std::optional<QString> commandLineRefusal(const QString& name, const QStringList& args)
{
    return SystemToolPath::commandLineProblem(name, args);
}

quint32 ipv4Value(const QString& text)
{
    bool ok = false;
    const quint32 value = QHostAddress(text).toIPv4Address(&ok);
    return ok ? value : 0;
}


#ifdef Q_OS_LINUX
// The socket inodes a real child holds open.
QSet<QString> socketInodes(qint64 pid)
{
    QSet<QString> inodes;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    // QDir::System is needed because the links of sockets point at no existing path, and QDir
    // leaves out such links otherwise.
    for (const QString& fd : QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[128] = {};
        const QByteArray path = (folder + QLatin1Char('/') + fd).toLocal8Bit();
        // readlink() does not terminate the text, so only the returned length counts.
        // "socket:[12345]" has 14 characters, and taking 14 - 9 = 5 of them from position 8 gives
        // "12345".
        const ssize_t length = ::readlink(path.constData(), target, sizeof(target) - 1);
        const QString link = length > 0 ? QString::fromLatin1(target, length) : QString();
        if (link.startsWith(QLatin1String("socket:[")))
            inodes.insert(link.mid(8, link.size() - 9));
    }
    return inodes;
}

QString procAddress(const QString& hex)
{
    // The kernel prints the address as a machine word, so on a little-endian machine its bytes
    // appear reversed: "0100007F" is read as 0x0100007F and swapped to 0x7F000001, which is
    // 127.0.0.1.
    if (hex.size() == 8) {
        bool ok = false;
        const quint32 little = hex.toUInt(&ok, 16);
        return QHostAddress(qFromBigEndian(little)).toString();
    }
    if (hex == QLatin1String("00000000000000000000000000000000"))
        return QStringLiteral("[::]");
    // The bytes are reversed within each group of eight digits, so the final 1 of ::1 shows as
    // "01000000". Other IPv6 addresses stay as raw digits in brackets.
    if (hex == QLatin1String("00000000000000000000000001000000"))
        return QStringLiteral("[::1]");
    return QStringLiteral("[") + hex + QLatin1Char(']');
}

// Listening TCP and bound UDP sockets of /proc/net/<table> whose inode is among the given ones.
QList<SimSocket> procSockets(const QString& table, const QString& protocol, const QString& state, const QSet<QString>& inodes)
{
    QList<SimSocket> sockets;
    QFile file(QStringLiteral("/proc/net/") + table);
    if (!file.open(QIODevice::ReadOnly))
        return sockets;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = QString::fromLatin1(lines.at(i)).simplified().split(QLatin1Char(' '));
        // Field 1 is the local address, field 3 the state and field 9 the inode. The size test
        // also drops the empty piece behind the last line break.
        if (fields.size() < 10 || fields.at(3) != state || !inodes.contains(fields.at(9)))
            continue;
        const QStringList local = fields.at(1).split(QLatin1Char(':'));
        if (local.size() != 2)
            continue;
        sockets << SimSocket{protocol, procAddress(local.at(0)), int(local.at(1).toUInt(nullptr, 16))};
    }
    return sockets;
}
#endif

} // namespace

QString SimulatedWindows::RecordedCommand::line() const
{
    return renderLine(name, args);
}

SimulatedWindows::SimulatedWindows()
{
    installDefaultMachine();
    installWindowsBehaviour();
}

// The flag is cleared before any member is destroyed, so a child handle that reports its end
// during the destruction already finds it false and leaves the process table alone.
SimulatedWindows::~SimulatedWindows()
{
    *_alive = false;
}

// ---------------------------------------------------------------------------------------------
// The default machine

void SimulatedWindows::installDefaultMachine()
{
    SimAdapter ethernet;
    ethernet.name = QStringLiteral("Ethernet");
    ethernet.description = QStringLiteral("Intel(R) Ethernet Connection (7) I219-V");
    ethernet.index = 12;
    ethernet.ipv4Address = QStringLiteral("192.168.1.100");
    ethernet.ipv4Mask = QStringLiteral("255.255.255.0");
    ethernet.gateway = QStringLiteral("192.168.1.1");
    ethernet.metric = 25;
    ethernet.dnsServers = {QStringLiteral("192.168.1.1")};
    ethernet.mac = QStringLiteral("00-1A-2B-3C-4D-5E");
    ethernet.guid = QStringLiteral("{8E2A7C41-3D5B-4F6A-9C1E-2B7D4A6F8E10}");
    _adapters << ethernet;

    // The 12 is the index of the Ethernet adapter above. The two must agree, because
    // removeAdapter() finds an adapter's routes by its index.
    _routes << SimRoute{QStringLiteral("0.0.0.0"), QStringLiteral("0.0.0.0"), QStringLiteral("192.168.1.1"), 12, 0, false};

    setRegistryValue(cryptographyKey(), QStringLiteral("MachineGuid"),
                     {QStringLiteral("REG_SZ"), QStringLiteral("4c4c4544-0042-3510-8052-b4c04f4e3232")});
    const QString settings = internetSettingsKey();
    setRegistryValue(settings, QStringLiteral("CertificateRevocation"), {QStringLiteral("REG_DWORD"), QStringLiteral("1")});
    setRegistryValue(settings, QStringLiteral("DisableCachingOfSSLPages"), {QStringLiteral("REG_DWORD"), QStringLiteral("0")});
    setRegistryValue(settings, QStringLiteral("IE5_UA_Backup_Flag"), {QStringLiteral("REG_SZ"), QStringLiteral("5.0")});
    setRegistryValue(settings, QStringLiteral("PrivacyAdvanced"), {QStringLiteral("REG_DWORD"), QStringLiteral("1")});
    setRegistryValue(settings, QStringLiteral("SecureProtocols"), {QStringLiteral("REG_DWORD"), QStringLiteral("10240")});
    setRegistryValue(settings, QStringLiteral("User Agent"),
                     {QStringLiteral("REG_SZ"), QStringLiteral("Mozilla/4.0 (compatible; MSIE 8.0; Win32)")});
    setRegistryValue(settings, QStringLiteral("EnableNegotiate"), {QStringLiteral("REG_DWORD"), QStringLiteral("1")});
    setRegistryValue(settings, QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("0")});
    setRegistryValue(settings, QStringLiteral("MigrateProxy"), {QStringLiteral("REG_DWORD"), QStringLiteral("1")});

    // These entries are made without start hooks. The returned reference is used at once, since
    // the next entry may move the table.
    addProcessEntry(QStringLiteral("System Idle Process"), 0, 0, {}).sessionName = QStringLiteral("Services");
    const qint64 system = simulatedPid(4);
    addProcessEntry(QStringLiteral("System"), system, 0, {}).sessionName = QStringLiteral("Services");
    addProcessEntry(QStringLiteral("lsass.exe"), simulatedPid(812), system, {}).sessionName = QStringLiteral("Services");
    addProcessEntry(QStringLiteral("svchost.exe"), simulatedPid(1028), system,
                    {{QStringLiteral("TCP"), QStringLiteral("0.0.0.0"), 135}})
        .sessionName = QStringLiteral("Services");
    addProcessEntry(QStringLiteral("svchost.exe"), simulatedPid(2012), system,
                    {{QStringLiteral("UDP"), QStringLiteral("0.0.0.0"), 5353}})
        .sessionName = QStringLiteral("Services");
    addProcessEntry(QStringLiteral("explorer.exe"), simulatedPid(5236), 0, {});
    // Session and user follow from the session name set above: entries named "Services" get
    // session 0 and the system user, the others session 1.
    for (SimProcess& p : _processes) {
        p.session = p.sessionName == QLatin1String("Services") ? 0 : 1;
        if (p.session == 0)
            p.user = QString::fromLatin1(SimProcess::systemUser);
    }

    const QString system32 = QStringLiteral("C:\\Windows\\System32\\");
    for (const char* tool : {"reg", "route", "netsh", "ipconfig", "tasklist", "taskkill", "netstat", "getmac",
                             "where", "cmd", "notepad", "PING", "nslookup"})
        _files << system32 + QLatin1String(tool) + QStringLiteral(".exe");
    _files << QStringLiteral("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe")
           << QStringLiteral("C:\\Windows\\explorer.exe");
    _pathFolders = {QStringLiteral("C:\\Windows\\system32"), QStringLiteral("C:\\Windows"),
                    QStringLiteral("C:\\Windows\\System32\\Wbem"),
                    QStringLiteral("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\")};
}

void SimulatedWindows::installWindowsBehaviour()
{
    // tun2socks creates its Wintun adapter when it starts; Windows removes the adapter (and the
    // routes through it) when the last handle to it closes with the process. A stand-in told to
    // fail (it inherits this process's environment) stops at "failed to create adapter", so
    // Windows never lists one: listing it until the stand-in's exit is seen would let the
    // adapter wait find it first on a loaded machine. It loads wintun.dll by name, from its own
    // folder first, as it makes the adapter (at once, or after the delay a test sets).
    onProcessStart(QStringLiteral("tun2socks.exe"), [alive = std::weak_ptr<bool>(_alive)](SimulatedWindows& host,
                                                                                          const SimProcess& process) {
        if (host._adapterDelay <= Millis(0)) {
            host.makeTunAdapter(process);
            return;
        }
        // The timer belongs to the application, so it can fire after the machine is gone; hence
        // the check of the flag before host is used. The process id is captured instead of the
        // entry, as the process may have ended by then.
        QTimer::singleShot(host._adapterDelay, QCoreApplication::instance(), [alive, &host, pid = process.pid] {
            const std::shared_ptr<bool> living = alive.lock();
            if (living && *living && host.process(pid))
                host.makeTunAdapter(SimProcess(*host.process(pid)));
        });
    });
    // Only a real child writes a state file to take traffic counts from; for a simulated one the
    // adapter's own counters stay in use. The source is stored by adapter name, so the adapter
    // need not exist yet.
    onProcessStart(QStringLiteral("tun2socks.exe"), [](SimulatedWindows& host, const SimProcess& process) {
        if (host.isReal(process.pid))
            host.countAdapterTrafficBy(QStringLiteral("Quorvia-tun"), process.pid);
    });
    onProcessExit(QStringLiteral("tun2socks.exe"), [](SimulatedWindows& host, const SimProcess&) {
        // The ended process has already left the table, so this list holds the others only. An
        // empty list passes all_of(), so the last exit removes the adapter, and a process of
        // another program with the same name does not keep it.
        const QList<SimProcess> running = host.processesNamed(QStringLiteral("tun2socks.exe"));
        if (std::all_of(running.begin(), running.end(), [](const SimProcess& p) { return p.anotherProgram; }))
            host.removeAdapter(QStringLiteral("Quorvia-tun"));
    });
}

void SimulatedWindows::makeTunAdapter(const SimProcess& process)
{
    // The load is reported before the checks below, so it is recorded even when the adapter
    // already exists.
    loadCode(process.pid, QDir(QFileInfo(process.executablePath).absolutePath()).filePath(QStringLiteral("wintun.dll")));
    if (adapter(QStringLiteral("Quorvia-tun")))
        return;
    if (isReal(process.pid) && qEnvironmentVariable("QUORVIA_STANDIN_TUN2SOCKS_MODE") == QLatin1String("fail"))
        return;
    SimAdapter tun;
    tun.name = QStringLiteral("Quorvia-tun");
    tun.description = QStringLiteral("Quorvia Tunnel");
    tun.kind = SimAdapterKind::Tunnel;
    tun.metric = 5;
    tun.dhcp = false;
    addAdapter(tun);
}

void SimulatedWindows::loadCode(qint64 pid, const QString& path)
{
    // A copy, because a hook may add or clear hooks. The hooks run before the file is hashed, so
    // the hash covers a change that a hook makes to the file.
    const QList<LoadHook> hooks = _loadHooks;
    for (const LoadHook& hook : hooks)
        hook(*this, path);
    LoadedCode loaded{pid, path, {}};
    // A file that cannot be opened still gets its record, with an empty hash.
    if (QFile file(path); file.open(QIODevice::ReadOnly))
        loaded.sha256 = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    _loadedCode << loaded;
}

// ---------------------------------------------------------------------------------------------
// Commands

bool SimulatedWindows::registerCommand(const QString& program, Handler handler)
{
    // Several handlers may share a program; answer() tries them in the order of registration. The
    // constant result lets a call initialise a static variable.
    handlerRegistry()[normaliseProgram(program)].append(std::move(handler));
    return true;
}

QString SimulatedWindows::normaliseProgram(const QString& program)
{
    // "C:\Windows\System32\REG.EXE" becomes "reg". This name selects the handlers and is also the
    // first word of the recorded line, so prefixes and patterns start with "reg", not with the
    // path.
    QString name = imageOf(program).toLower();
    if (name.endsWith(QLatin1String(".exe")))
        name.chop(4);
    return name;
}

// Finds the fault that applies to this command. Each call uses up the "after" counts of the
// entries it passes, so it must run just once per command. The pointer is valid until the fault
// list changes.
SimulatedWindows::FaultEntry* SimulatedWindows::matchingFault(const QString& line)
{
    for (FaultEntry& entry : _faults) {
        // An entry holds either a pattern or a prefix. A default-built expression is valid but
        // empty, so the test for emptiness tells the two apart.
        const bool hit = entry.pattern.isValid() && !entry.pattern.pattern().isEmpty()
            ? entry.pattern.match(line).hasMatch()
            : line.startsWith(entry.prefix, Qt::CaseInsensitive);
        // "after" counts the matching commands to let through: with 2, the first two pass and the
        // third is hit. A command let through here can still match a later entry.
        if (hit && entry.fault.after > 0) {
            --entry.fault.after;
            continue;
        }
        if (hit)
            return &entry;
    }
    return nullptr;
}

// Decides the outcome of one command, and the order of the steps matters. Hooks see even a command
// that is refused afterwards, and they can change the state the handler then reads. A refused
// command line uses up no fault.
SimulatedWindows::Answer SimulatedWindows::answer(const QString& name, const QStringList& args, const QString& line)
{
    Answer answer;
    const auto hooks = _commandHooks; // a hook may add or clear hooks
    for (const auto& [pattern, hook] : hooks) {
        if (pattern.match(line).hasMatch())
            hook(*this, line);
    }
    if (const std::optional<QString> refusal = commandLineRefusal(name, args)) {
        answer.known = true;
        answer.result = CommandResult::failure(*refusal);
        answer.result.failedToStart = true;
        return answer;
    }
    if (FaultEntry* entry = matchingFault(line)) {
        // A copy, because the entry may be removed on the next lines. With times = 2 the first hit
        // leaves 1 and the second removes the entry; a count of 0 from the start never runs out.
        const CommandFault fault = entry->fault;
        if (entry->fault.times > 0 && --entry->fault.times == 0)
            _faults.removeIf([entry](const FaultEntry& e) { return &e == entry; });
        answer.known = true;
        if (fault.failToStart) {
            answer.result = notStartedResult();
            return answer;
        }
        if (fault.hang) {
            answer.hang = true;
            return answer;
        }
        answer.wait = fault.delay;
        // A fault with only a delay falls through to the handlers, so the command works as usual
        // but later. A text without an exit code counts as exit code 1.
        if (fault.exitCode || !fault.outputText.isEmpty() || !fault.errorText.isEmpty()) {
            answer.result = result(fault.exitCode.value_or(1), fault.outputText, fault.errorText);
            return answer;
        }
    }
    const SimCommandArgs parsed(args);
    const QList<Handler> handlers = handlerRegistry().value(name);
    for (const Handler& handler : handlers) {
        // A handler that does not recognise the arguments returns nothing, and the next one gets
        // its turn.
        if (std::optional<CommandResult> handled = handler(*this, parsed)) {
            answer.result = *handled;
            answer.known = true;
            return answer;
        }
    }
    // The answer is not marked as known here, which is how unknownCommands() finds the command.
    answer.result = CommandResult::failure(QStringLiteral("SimulatedWindows: no handler for: ") + line);
    return answer;
}

QCoro::Task<CommandResult> SimulatedWindows::run(QString program, QStringList args, Millis timeout)
{
    co_return co_await runCancellable(std::move(program), std::move(args), timeout, CommandCancellation());
}

QCoro::Task<CommandResult> SimulatedWindows::runCancellable(QString program, QStringList args, Millis timeout,
                                                            CommandCancellation cancellation)
{
    RecordedCommand command;
    command.program = program;
    command.name = normaliseProgram(program);
    command.args = args;
    command.at = Clock::current().now();
    command.timeout = timeout;
    // The outcome and its effects on the machine happen here, before any waiting. A command that
    // times out through a delay, or is cancelled during the wait, has still had its effect.
    const Answer answer = this->answer(command.name, args, command.line());
    const bool bounded = timeout > Millis(0);
    // A wait as long as the timeout already counts as timed out: a delay of 500 ms fails under a
    // timeout of 500 ms but passes under 501. A timeout of 0 or less sets no bound.
    const bool timesOut = answer.hang || (bounded && answer.wait >= timeout);
    command.known = answer.known;
    if (timesOut)
        command.result = timedOutResult();
    else
        command.result = answer.result;
    // Kept aside because the record is moved away on the next line.
    const CommandResult result = command.result;
    record(std::move(command));

    // The general latency is a minimum, not an addition: a delay of 30 ms with a latency of 50 ms
    // waits 50 ms.
    Millis wait = std::max(answer.wait, _latency);
    // A hang without a timeout still needs some length, so it waits 24 hours unless it is
    // cancelled.
    if (timesOut)
        wait = bounded ? timeout : Millis(24h);
    if (wait <= Millis(0))
        co_await QCoro::sleepFor(wait); // the next pass of the event loop
    else if (!cancellation.isCancelled())
        co_await Async::signalWithin(cancellation.notifier(), wait, &CompletionSignal::completed);
    // Only the caller sees the cancellation; the recorded command keeps the result decided at the
    // start.
    if (cancellation.isCancelled()) {
        CommandResult cancelled;
        cancelled.cancelled = true;
        co_return cancelled;
    }
    co_return result;
}

// Gives the answer at once without waiting. A delay only decides whether the command counts as
// timed out, the latency plays no part, and a hang comes back as timed out even without a timeout.
CommandResult SimulatedWindows::runSync(const QString& program, const QStringList& args, Millis timeout)
{
    RecordedCommand command;
    command.program = program;
    command.name = normaliseProgram(program);
    command.args = args;
    command.at = Clock::current().now();
    command.timeout = timeout;
    command.synchronous = true;
    const Answer answer = this->answer(command.name, args, command.line());
    const bool timesOut = answer.hang || (timeout > Millis(0) && answer.wait >= timeout);
    command.known = answer.known;
    if (timesOut)
        command.result = timedOutResult();
    else
        command.result = answer.result;
    const CommandResult result = command.result;
    record(std::move(command));
    return result;
}

QString SimulatedWindows::startDetached(const LaunchRequest& launchRequest)
{
    RecordedCommand command;
    command.program = launchRequest.program;
    command.name = normaliseProgram(launchRequest.program);
    command.args = launchRequest.args;
    command.at = Clock::current().now();
    command.detached = true;
    command.asDesktopUser = launchRequest.asDesktopUser;
    const Answer answer = this->answer(command.name, command.args, command.line());
    command.known = answer.known;
    command.result = answer.result;
    // Only a command that no handler knows or that did not start is an error for the caller. A
    // non-zero exit code is recorded but still counts as started, and an empty return text means
    // success.
    const bool refused = !answer.known || answer.result.failedToStart;
    record(std::move(command));
    return refused ? QStringLiteral("The system cannot find the file specified.") : QString();
}

QStringList SimulatedWindows::detachedCommandLines() const
{
    QStringList lines;
    for (const RecordedCommand& command : _commands)
        if (command.detached)
            lines << command.line();
    return lines;
}

QString SimulatedWindows::text(const QString& english, const QString& chinese) const
{
    return _language == Language::Chinese ? chinese : english;
}

QByteArray SimulatedWindows::encode(const QString& text) const
{
    QString windows = text;
    // Existing line ends are first reduced to "\n", or the next step would turn "\r\n" into
    // "\r\r\n".
    windows.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    windows.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return _gbkOutput ? ConsoleDecoder::encodeGbk(windows) : windows.toUtf8();
}

CommandResult SimulatedWindows::result(int exitCode, const QString& out, const QString& err) const
{
    CommandResult result;
    result.exitCode = exitCode;
    result.stdOut = encode(out);
    result.stdErr = encode(err);
    return result;
}

CommandResult SimulatedWindows::output(const QString& text, int exitCode) const
{
    return result(exitCode, text, QString());
}

CommandResult SimulatedWindows::error(const QString& text, int exitCode) const
{
    return result(exitCode, QString(), text);
}

QStringList SimulatedWindows::commandLines() const
{
    QStringList lines;
    for (const RecordedCommand& command : _commands)
        lines << command.line();
    return lines;
}

QList<SimulatedWindows::RecordedCommand> SimulatedWindows::commandsStartingWith(const QString& prefix) const
{
    QList<RecordedCommand> found;
    for (const RecordedCommand& command : _commands)
        if (command.line().startsWith(prefix, Qt::CaseInsensitive))
            found << command;
    return found;
}

QStringList SimulatedWindows::unknownCommands() const
{
    QStringList lines;
    for (const RecordedCommand& command : _commands)
        if (!command.known)
            lines << command.line();
    return lines;
}

QList<SimulatedWindows::RecordedLaunch> SimulatedWindows::launchesOf(const QString& image) const
{
    QList<RecordedLaunch> found;
    for (const RecordedLaunch& launch : _launches)
        if (launch.image.compare(image, Qt::CaseInsensitive) == 0)
            found << launch;
    return found;
}

void SimulatedWindows::addFault(const QString& commandPrefix, CommandFault fault)
{
    // The empty expression marks this entry as a prefix for matchingFault().
    _faults.append({commandPrefix, QRegularExpression(), std::move(fault)});
}

void SimulatedWindows::addFault(const QRegularExpression& commandLine, CommandFault fault)
{
    // Rebuilt so that a pattern ignores case, just as a prefix does.
    QRegularExpression pattern(commandLine.pattern(),
                               commandLine.patternOptions() | QRegularExpression::CaseInsensitiveOption);
    _faults.append({QString(), pattern, std::move(fault)});
}

void SimulatedWindows::failLaunch(const QString& image, LaunchFault fault)
{
    _launchFaults.insert(image.toLower(), std::move(fault));
}

// Clears the command and load hooks along with the faults. The hooks for process start and exit
// stay; clearProcessHooks() removes those.
void SimulatedWindows::clearFaults()
{
    _faults.clear();
    _launchFaults.clear();
    _commandHooks.clear();
    _loadHooks.clear();
}

void SimulatedWindows::onCommand(const QRegularExpression& commandLine, CommandHook hook)
{
    // The pattern is used as given, so case counts here, unlike in addFault().
    _commandHooks.append({commandLine, std::move(hook)});
}

// ---------------------------------------------------------------------------------------------
// Processes

qint64 SimulatedWindows::nextPid()
{
    // Process ids on Windows are multiples of four, hence the step. An id that is already in the
    // table, such as that of a real child, is passed over.
    do
        _lastPid += 4;
    while (process(_lastPid));
    return _lastPid;
}

// Appends a bare entry and runs no hooks, so the caller can complete it first. The reference holds
// only until the table next changes. Two entries made within the same millisecond get start times
// that differ by one, which keeps the start times strictly rising.
SimProcess& SimulatedWindows::addProcessEntry(const QString& image, qint64 pid, qint64 parentPid, QList<SimSocket> listening)
{
    SimProcess entry;
    entry.image = image;
    entry.pid = pid;
    entry.parentPid = parentPid;
    entry.listening = std::move(listening);
    // In FILETIME units, as Windows gives it, and never twice the same.
    _lastStartTime = std::max(_lastStartTime + 1, (QDateTime::currentMSecsSinceEpoch() + 11644473600000) * 10000);
    entry.startTime = _lastStartTime;
    _processes.append(entry);
    return _processes.last();
}

qint64 SimulatedWindows::addProcess(const QString& image, QList<SimSocket> listening, qint64 parentPid)
{
    const qint64 pid = nextPid();
    // A copy, because a start hook may add or end processes, and a reference into the table would
    // not survive that.
    const SimProcess entry = addProcessEntry(image, pid, parentPid, std::move(listening));
    runHooks(_startHooks, entry);
    return pid;
}

// Tells whether a server could listen on this port. A simulated TCP listener on all addresses is
// taken as success; otherwise a real bind is tried, and its socket closes again on return.
bool SimulatedWindows::bindsOnLoopback(int port) const
{
    for (const SimProcess& p : _processes)
        for (const SimSocket& socket : p.listening)
            if (socket.protocol == QLatin1String("TCP") && socket.address == QLatin1String("0.0.0.0") && socket.port == port)
                return true;
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, quint16(port));
}

// Adds a process that the client did not start. No start hooks run, and the exit hook of the
// tunnel program ignores entries marked this way when it decides whether the adapter goes.
qint64 SimulatedWindows::addAnotherProgramsProcess(const QString& image, const QString& executablePath)
{
    const qint64 pid = nextPid();
    SimProcess& entry = addProcessEntry(image, pid, 0, {});
    entry.executablePath = executablePath;
    entry.imageFile = imageFileAt(executablePath);
    entry.anotherProgram = true;
    return pid;
}

std::optional<FileIdentity> SimulatedWindows::imageFileAt(const QString& path)
{
    // Device and inode identify a file however its path is spelled. An empty path, a folder or a
    // path that does not exist on the test system gives nothing.
    struct stat info;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileIdentity{quint64(info.st_dev), quint64(info.st_ino)};
}

// The pointer leads into the process table and must not be kept across a call that adds or ends a
// process, which includes running hooks.
SimProcess* SimulatedWindows::process(qint64 pid)
{
    for (SimProcess& p : _processes)
        if (p.pid == pid)
            return &p;
    return nullptr;
}

QList<SimProcess> SimulatedWindows::processesNamed(const QString& image) const
{
    QList<SimProcess> found;
    for (const SimProcess& p : _processes)
        if (p.image.compare(image, Qt::CaseInsensitive) == 0)
            found << p;
    return found;
}

std::shared_ptr<SimulatedProcess> SimulatedWindows::startedProcess(const QString& image) const
{
    const auto it = _lastStarted.constFind(image.toLower());
    if (it == _lastStarted.cend())
        return nullptr;
    std::shared_ptr<SimulatedProcess> process = it->lock();
    // Null also when the client has dropped its handle or the process has ended. Real children are
    // not found here, as only the simulated branch of start() fills _lastStarted.
    return process && process->isRunning() ? process : nullptr;
}

QList<SimSocket> SimulatedWindows::listeningSockets(const SimProcess& process) const
{
    QList<SimSocket> sockets = process.listening;
#ifdef Q_OS_LINUX
    // The sockets of a real child are read from the system at each call. State "0A" is a listening
    // TCP socket, "07" a UDP socket without a connection.
    if (isReal(process.pid)) {
        const QSet<QString> inodes = socketInodes(process.pid);
        sockets << procSockets(QStringLiteral("tcp"), QStringLiteral("TCP"), QStringLiteral("0A"), inodes)
                << procSockets(QStringLiteral("tcp6"), QStringLiteral("TCP"), QStringLiteral("0A"), inodes)
                << procSockets(QStringLiteral("udp"), QStringLiteral("UDP"), QStringLiteral("07"), inodes)
                << procSockets(QStringLiteral("udp6"), QStringLiteral("UDP"), QStringLiteral("07"), inodes);
    }
#endif
    return sockets;
}

void SimulatedWindows::processEnded(qint64 pid)
{
    const qsizetype at = std::find_if(_processes.cbegin(), _processes.cend(),
                                      [pid](const SimProcess& p) { return p.pid == pid; })
        - _processes.cbegin();
    // An end can be reported twice, by terminate() and later by the real child's exit signal. The
    // second report finds no entry and stops here, so the exit hooks run once.
    if (at >= _processes.size())
        return;
    // The entry leaves the table before the hooks run. The tunnel program's exit hook depends on
    // this, since it looks for other processes of the same name.
    const SimProcess ended = _processes.takeAt(at);
    _handles.remove(pid);
    if (_realPids.remove(pid) && _standInStates)
        QFile::remove(StandInState::pathFor(_standInStates->path(), pid));
    // An adapter that took its traffic counts from this process goes back to its own counters.
    _adapterTrafficPids.removeIf([pid](QMap<QString, qint64>::iterator entry) { return entry.value() == pid; });
    runHooks(_exitHooks, ended);
}

bool SimulatedWindows::terminate(qint64 pid, bool tree)
{
    if (!process(pid))
        return false;
    if (tree) {
        // The children are collected first, because ending one changes the table this loop runs
        // over.
        QList<qint64> children;
        // An entry can be its own parent, as process 0 is with parent 0; without the second test
        // the recursion would not end.
        for (const SimProcess& p : _processes)
            if (p.parentPid == pid && p.pid != pid)
                children << p.pid;
        for (qint64 child : children)
            terminate(child, true);
    }
    // A process from addProcess() has no handle; it only leaves the table below.
    const std::shared_ptr<LaunchedProcess> handle = _handles.value(pid).lock();
    // A simulated child is told not to report back, since processEnded() runs below. For a real
    // one the delayed kill holds a shared pointer, so the handle lives until the timer fires.
    if (auto* simulated = dynamic_cast<SimulatedProcess*>(handle.get()))
        simulated->terminateFromHost(1);
    else if (handle && _endingDelay > Millis(0))
        QTimer::singleShot(_endingDelay, handle.get(), [handle] { handle->kill(); });
    else if (handle)
        handle->kill();
    // A real child may still run for a while after it has left the table; it is remembered here so
    // that endedProgramsGone() can wait for it.
    if (handle && !dynamic_cast<SimulatedProcess*>(handle.get()))
        _endedPrograms << handle;
    processEnded(pid);
    return true;
}

QCoro::Task<bool> SimulatedWindows::endedProgramsGone(Millis bound)
{
    // Taking the list empties it, so each ended program is waited for in one call only. Programs
    // ended during the wait are left for the next call.
    const QList<std::weak_ptr<LaunchedProcess>> ended = std::exchange(_endedPrograms, {});
    // One deadline covers all programs: with a bound of 1000 ms, a first exit after 300 ms leaves
    // the second at most 700 ms.
    const QDeadlineTimer by(bound);
    bool allGone = true;
    for (const std::weak_ptr<LaunchedProcess>& weak : ended) {
        const std::shared_ptr<LaunchedProcess> program = weak.lock();
        // The wait stands before allGone in the condition, so every program still gets its wait
        // after an earlier one has failed.
        if (program && program->isRunning())
            allGone = co_await program->waitForExit(int(std::max<qint64>(by.remainingTime(), 0))) && allGone;
    }
    co_return allGone;
}

void SimulatedWindows::runHooks(const QMultiMap<QString, ProcessHook>& hooks, const SimProcess& process)
{
    // A copy, so a hook may register or clear hooks. QMultiMap gives the most recently added hook
    // first, so a test's hook runs before the built-in ones for the same image.
    const QList<ProcessHook> matching = hooks.values(process.image.toLower());
    for (const ProcessHook& hook : matching)
        hook(*this, process);
}

void SimulatedWindows::onProcessStart(const QString& image, ProcessHook hook)
{
    _startHooks.insert(image.toLower(), std::move(hook));
}

void SimulatedWindows::onProcessExit(const QString& image, ProcessHook hook)
{
    _exitHooks.insert(image.toLower(), std::move(hook));
}

// Also removes the built-in hooks of the image. For the tunnel program this means that its adapter
// is no longer made or removed with the process.
void SimulatedWindows::clearProcessHooks(const QString& image)
{
    _startHooks.remove(image.toLower());
    _exitHooks.remove(image.toLower());
}

void SimulatedWindows::useRealProgram(const QString& image, const QString& realPath)
{
    _realPrograms.insert(image.toLower(), realPath);
}

void SimulatedWindows::scriptLaunch(const QString& image, LaunchScript script)
{
    _scripts.insert(image.toLower(), std::move(script));
}

void SimulatedWindows::playScript(const std::shared_ptr<SimulatedProcess>& process, const LaunchScript& script)
{
    QPointer<SimulatedProcess> target(process.get());
    // With the process as context the timer dies with it. The pointer is checked again before each
    // line, because a receiver of the previous line may have destroyed the process.
    QTimer::singleShot(script.delay, process.get(), [target, script] {
        for (const QString& line : script.outputLines)
            if (target)
                target->writeOutputLine(line);
        for (const QString& line : script.errorLines)
            if (target)
                target->writeErrorLine(line);
        if (target && script.exitCode)
            target->exit(*script.exitCode);
    });
}

QCoro::Task<LaunchResult> SimulatedWindows::start(LaunchRequest launchRequest)
{
    const QString image = imageOf(launchRequest.program);
    const QString key = image.toLower();
    RecordedLaunch launch{launchRequest, image, Clock::current().now(), 0, false};

    // A launch fault comes before everything else, so it also stops a real or scripted program.
    // The refused launch is recorded with process id 0.
    const auto fault = _launchFaults.find(key);
    if (fault != _launchFaults.end()) {
        LaunchResult refused;
        refused.error = fault->error;
        refused.accessDenied = fault->accessDenied;
        // A count of 0 from the start keeps refusing; a count of 1 refuses one launch and is then
        // removed.
        if (fault->times > 0 && --fault->times == 0)
            _launchFaults.erase(fault);
        _launches << launch;
        co_return refused;
    }
    // Windows reads the program by its path as it creates the process.
    loadCode(0, launchRequest.program);
    if (_realPrograms.contains(key)) {
        LaunchResult real = co_await startReal(std::move(launchRequest), image, _realPrograms.value(key));
        co_return real;
    }

    const qint64 pid = nextPid();
    const LaunchScript script = _scripts.value(key);
    SimProcess& added = addProcessEntry(image, pid, clientPid, script.listening);
    added.executablePath = launchRequest.program;
    added.imageFile = imageFileAt(launchRequest.program);
    // A copy for the start hooks, which may change the table that the reference leads into.
    const SimProcess entry = added;
    std::weak_ptr<bool> alive = _alive;
    // The client owns the child and may keep it longer than the machine lives, so the callback
    // checks the flag first.
    auto child = std::make_shared<SimulatedProcess>(image, pid, [this, alive](qint64 ended) {
        if (alive.lock() && *alive.lock())
            processEnded(ended);
    });
    // The machine keeps only weak pointers to the child. It is registered before the spawned
    // callback and the hooks run, so that either of them can already end it by its id.
    _handles.insert(pid, child);
    _lastStarted.insert(key, child);
    launch.pid = pid;
    _launches << launch;
    if (launchRequest.spawned)
        launchRequest.spawned(pid);
    runHooks(_startHooks, entry);
    if (_scripts.contains(key))
        playScript(child, script);
    co_return LaunchResult{child, QString(), false};
}

QCoro::Task<LaunchResult> SimulatedWindows::startReal(LaunchRequest launchRequest, QString image, QString realPath)
{
    // The record is made before the program is replaced below, so it shows the path the client
    // asked for.
    RecordedLaunch launch{launchRequest, image, Clock::current().now(), 0, true};
    launchRequest.program = realPath;
    // Tells the child where to write its state file, which standInState() reads later.
    launchRequest.environment.insert(QString::fromLatin1(StandInState::directoryVariable), standInStateDirectory());
    std::weak_ptr<bool> alive = _alive;
    // The child is in the process list from the moment it exists, as on Windows, not only
    // once its start has been confirmed: a client that dies meanwhile leaves it listed.
    const std::function<void(qint64)> ownerSpawned = std::move(launchRequest.spawned);
    const QString clientPath = launch.launchRequest.program;
    // The callback below writes to this local by reference, so the launcher may call it only while
    // its start() is being awaited here.
    qint64 spawnedPid = 0;
    launchRequest.spawned = [this, alive, image, clientPath, ownerSpawned, &spawnedPid](qint64 pid) {
        if (alive.lock() && *alive.lock()) {
            spawnedPid = pid;
            SimProcess& added = addProcessEntry(image, pid, clientPid, {});
            added.executablePath = clientPath;
            added.imageFile = imageFileAt(clientPath);
            _realPids.insert(pid);
        }
        if (ownerSpawned)
            ownerSpawned(pid);
    };
    LaunchResult result = co_await _realLauncher.start(std::move(launchRequest));
    // The machine may have been destroyed during the wait. From here on its members may be used
    // only if the flag still stands.
    if (!alive.lock() || !*alive.lock())
        co_return result;
    // Ended from the host (a kill by id) before its start was confirmed: the handle that can
    // end it arrives only now.
    const bool endedWhileStarting = spawnedPid > 0 && !process(spawnedPid);
    if (result.process && endedWhileStarting) {
        result.process->kill();
        _realPids.remove(spawnedPid);
    } else if (!result.process && spawnedPid > 0) {
        // The child was listed when it was spawned, but its start failed, so its entry goes again.
        // The exit hooks run in this case although no start hook did.
        processEnded(spawnedPid);
    } else if (result.process) {
        launch.pid = result.process->pid();
        // Covers a launcher that gave a process without calling the spawned callback, so the child
        // still gets its entry.
        if (!process(launch.pid)) {
            SimProcess& added = addProcessEntry(image, launch.pid, clientPid, {});
            added.executablePath = clientPath;
            added.imageFile = imageFileAt(clientPath);
            _realPids.insert(launch.pid);
        }
        _handles.insert(launch.pid, result.process);
        // The handle is both sender and context, so the connection ends with it. If terminate()
        // has already removed the entry, this report does nothing.
        QObject::connect(result.process.get(), &LaunchedProcess::exited, result.process.get(),
                         [this, alive, pid = launch.pid](int) {
                             if (alive.lock() && *alive.lock())
                                 processEnded(pid);
                         });
    }
    _launches << launch;
    // The test for a positive id matters, because a failed launch keeps id 0 and the table has an
    // idle process under that id. The hooks get a copy, as they may change the table.
    if (SimProcess* entry = process(launch.pid); entry && result.process && launch.pid > 0)
        runHooks(_startHooks, SimProcess(*entry));
    co_return result;
}

QString SimulatedWindows::standInStateDirectory()
{
    if (!_standInStates)
        _standInStates = std::make_unique<QTemporaryDir>();
    return _standInStates->path();
}

std::optional<StandInState> SimulatedWindows::standInState(qint64 pid) const
{
    if (!_standInStates || !isReal(pid))
        return std::nullopt;
    return StandInState::read(StandInState::pathFor(_standInStates->path(), pid));
}

// ---------------------------------------------------------------------------------------------
// Network state

SimulatedWindows::AdapterCounters SimulatedWindows::adapterCounters(const SimAdapter& adapter) const
{
    // Counts from a real child's state file come first, its downlink as received and its uplink as
    // sent bytes. Without a source or a readable state the adapter's own counters apply.
    const auto source = _adapterTrafficPids.constFind(adapter.name.toLower());
    if (source != _adapterTrafficPids.cend())
        if (const std::optional<StandInState> state = standInState(*source))
            return {state->downlink, state->uplink};
    return {adapter.receivedBytes, adapter.sentBytes};
}

void SimulatedWindows::countAdapterTrafficBy(const QString& adapterName, qint64 pid)
{
    _adapterTrafficPids.insert(adapterName.toLower(), pid);
}

SimAdapter* SimulatedWindows::adapter(const QString& name)
{
    for (SimAdapter& a : _adapters)
        if (a.name.compare(name, Qt::CaseInsensitive) == 0)
            return &a;
    return nullptr;
}

SimAdapter* SimulatedWindows::adapterByIndex(int index)
{
    for (SimAdapter& a : _adapters)
        if (a.index == index)
            return &a;
    return nullptr;
}

SimAdapter& SimulatedWindows::addAdapter(SimAdapter adapter)
{
    // An index of 0 or one already in use is replaced by the next number. A free one is kept and
    // raises the counter, so later numbers lie above it.
    if (adapter.index == 0 || adapterByIndex(adapter.index))
        adapter.index = ++_lastAdapterIndex;
    _lastAdapterIndex = std::max(_lastAdapterIndex, adapter.index);
    // The index is padded to four digits: 7 gives a text that starts with "{6B3C0007-".
    if (adapter.guid.isEmpty())
        adapter.guid = QStringLiteral("{6B3C%1-51A2-4E7D-8F90-0A1B2C3D4E5F}").arg(adapter.index, 4, 10, QLatin1Char('0'));
    _adapters.append(adapter);
    // Keeps the list in index order, which snapshots rely on because they compare adapters by
    // position.
    std::sort(_adapters.begin(), _adapters.end(), [](const SimAdapter& a, const SimAdapter& b) { return a.index < b.index; });
    // Looked up again because sorting may have moved the entry. The reference holds until the
    // adapter list next changes.
    return *adapterByIndex(adapter.index);
}

bool SimulatedWindows::removeAdapter(const QString& name)
{
    SimAdapter* found = adapter(name);
    if (!found)
        return false;
    // Read first, because the pointer is no longer valid once the list changes. The routes of the
    // adapter go with it.
    const int index = found->index;
    _adapterTrafficPids.remove(found->name.toLower());
    _routes.removeIf([index](const SimRoute& r) { return r.interfaceIndex == index; });
    _adapters.removeIf([index](const SimAdapter& a) { return a.index == index; });
    return true;
}

SimAdapter* SimulatedWindows::adapterForAddress(const QString& ipv4)
{
    const quint32 address = ipv4Value(ipv4);
    if (address == 0)
        return nullptr;
    for (SimAdapter& a : _adapters) {
        if (!a.isUp() || a.ipv4Address.isEmpty())
            continue;
        const quint32 mask = ipv4Value(a.ipv4Mask);
        if ((ipv4Value(a.ipv4Address) & mask) == (address & mask))
            return &a;
    }
    return nullptr;
}

QList<SimRoute> SimulatedWindows::routesTo(const QString& destination) const
{
    QList<SimRoute> found;
    for (const SimRoute& r : _routes)
        if (r.destination == destination)
            found << r;
    return found;
}

// Destination and mask must match exactly as text; an empty gateway stands for any.
bool SimulatedWindows::hasRoute(const QString& destination, const QString& mask, const QString& gateway) const
{
    for (const SimRoute& r : _routes)
        if (r.destination == destination && r.mask == mask && (gateway.isEmpty() || r.gateway == gateway))
            return true;
    return false;
}

SimNetworkSnapshot SimulatedWindows::snapshot() const
{
    SimNetworkSnapshot snapshot;
    snapshot.adapters = _adapters;
    snapshot.routes = _routes;
    snapshot.nrptRules = _nrptRules;
    snapshot.internetSettings = internetSettings();
    snapshot.ipv6 = _ipv6;
    return snapshot;
}

// ---------------------------------------------------------------------------------------------
// Registry

QString SimulatedWindows::internetSettingsKey()
{
    return QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
}

QString SimulatedWindows::cryptographyKey()
{
    return QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography");
}

// Brings a key into one spelling: "hkcu\Software\" becomes "HKEY_CURRENT_USER\Software". Only the
// root is rewritten, the rest keeps its case, and an unknown root is left as given. Lookups also
// turn the result into upper case, so every access to _registry must do both.
QString SimulatedWindows::canonicalKey(const QString& key)
{
    static const QList<std::pair<QString, QString>> roots = {
        {QStringLiteral("HKCU"), QStringLiteral("HKEY_CURRENT_USER")},
        {QStringLiteral("HKLM"), QStringLiteral("HKEY_LOCAL_MACHINE")},
        {QStringLiteral("HKCR"), QStringLiteral("HKEY_CLASSES_ROOT")},
        {QStringLiteral("HKU"), QStringLiteral("HKEY_USERS")},
        {QStringLiteral("HKCC"), QStringLiteral("HKEY_CURRENT_CONFIG")},
    };
    QString path = key.trimmed();
    while (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    const qsizetype cut = path.indexOf(QLatin1Char('\\'));
    const QString root = (cut < 0 ? path : path.left(cut)).toUpper();
    // The rest keeps its leading backslash, so it can be joined directly to the long root name.
    const QString rest = cut < 0 ? QString() : path.mid(cut);
    for (const auto& [shortName, longName] : roots)
        if (root == shortName || root == longName)
            return longName + rest;
    return path;
}

bool SimulatedWindows::registryKeyExists(const QString& key) const
{
    return _registry.contains(canonicalKey(key).toUpper());
}

std::optional<QString> SimulatedWindows::registryKeyPath(const QString& key) const
{
    const auto it = _registry.constFind(canonicalKey(key).toUpper());
    if (it == _registry.cend())
        return std::nullopt;
    // Gives the key in the spelling it was first written with.
    return it->path;
}

std::optional<SimRegistryValue> SimulatedWindows::registryValue(const QString& key, const QString& name) const
{
    const auto it = _registry.constFind(canonicalKey(key).toUpper());
    if (it == _registry.cend())
        return std::nullopt;
    for (const auto& [valueName, value] : it->values)
        if (valueName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    // A missing key and a missing value give the same answer; registryKeyExists() tells them
    // apart.
    return std::nullopt;
}

QList<std::pair<QString, SimRegistryValue>> SimulatedWindows::registryValues(const QString& key) const
{
    return _registry.value(canonicalKey(key).toUpper()).values;
}

void SimulatedWindows::setRegistryValue(const QString& key, const QString& name, SimRegistryValue value)
{
    const QString canonical = canonicalKey(key);
    // The first write creates the key. Its path is set only then, so a later write in another case
    // does not change the spelling.
    RegistryKey& entry = _registry[canonical.toUpper()];
    if (entry.path.isEmpty())
        entry.path = canonical;
    for (auto& [valueName, existing] : entry.values)
        if (valueName.compare(name, Qt::CaseInsensitive) == 0) {
            // Overwriting keeps the value's place in the list and the spelling of its name; only a
            // new name is appended.
            existing = std::move(value);
            return;
        }
    entry.values.append({name, std::move(value)});
}

bool SimulatedWindows::removeRegistryValue(const QString& key, const QString& name)
{
    const auto it = _registry.find(canonicalKey(key).toUpper());
    if (it == _registry.end())
        return false;
    // The key itself stays after its last value is gone, so registryKeyExists() still finds it.
    return it->values.removeIf([&name](const auto& v) { return v.first.compare(name, Qt::CaseInsensitive) == 0; }) > 0;
}

QMap<QString, SimRegistryValue> SimulatedWindows::internetSettings() const
{
    // The map sorts by name, so snapshots do not depend on the order in which the values were
    // written.
    QMap<QString, SimRegistryValue> values;
    for (const auto& [name, value] : registryValues(internetSettingsKey()))
        values.insert(name, value);
    return values;
}

QString SimulatedWindows::machineGuid() const
{
    const std::optional<SimRegistryValue> value = registryValue(cryptographyKey(), QStringLiteral("MachineGuid"));
    return value ? value->data : QString();
}

void SimulatedWindows::setMachineGuid(const QString& guid)
{
    // An empty guid removes the value, so commands find it missing instead of empty, while
    // machineGuid() returns an empty text.
    if (guid.isEmpty())
        removeRegistryValue(cryptographyKey(), QStringLiteral("MachineGuid"));
    else
        setRegistryValue(cryptographyKey(), QStringLiteral("MachineGuid"), {QStringLiteral("REG_SZ"), guid});
}
