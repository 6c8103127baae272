#pragma once

#include "base/DateTime.h"
#include "platform/CommandRunner.h"
#include "platform/ProcessLauncher.h"
#include "platform/qt/QProcessLauncher.h"
#include "support/engines/StandInState.h"
#include "support/windows/SimCommandArgs.h"
#include "support/windows/SimNetworkSnapshot.h"
#include "support/windows/SimulatedWindowsState.h"

#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QSet>
#include <QRegularExpression>
#include <functional>
#include <memory>
#include <optional>

class QTemporaryDir;
class SimulatedProcess;

// One simulated Windows machine behind CommandRunner and ProcessLauncher, shared by every test
// (TestPlatform installs it as the platform context's runner and launcher).
//
// State: adapters, the IPv4 route table, NRPT rules, the registry (HKCU Internet Settings,
// HKLM MachineGuid, ...), processes with their listening sockets, administrator or not, the
// programs on PATH. The default machine has one physical adapter "Ethernet" 192.168.1.100/24
// with gateway 192.168.1.1 and a default route, runs as administrator, and has a fixed
// MachineGuid and MAC address. Tests change the state directly through the accessors below.
//
// Commands: every run() is recorded (commands()). It is answered by the handler registered
// for its program (compared without path and ".exe", case-insensitively), in Windows' own
// output format with CRLF line ends, English unless setLanguage(Chinese) and UTF-8 unless
// setGbkOutput(true). A command that no handler answers fails with exit code 1 and is listed
// in unknownCommands(); tests expect that list to be empty.
//
// Adding the command lines of a feature: write tests/support/windows/SimulatedWindows<Topic>.cpp (the
// support folder is globbed and linked as objects, so a file that only registers handlers is
// linked too) with
//
//     namespace {
//     std::optional<CommandResult> netshCommand(SimulatedWindows& host, const SimCommandArgs& args)
//     {
//         if (!args.is(0, "interface"))
//             return std::nullopt;            // not a form this file knows: the next handler
//         ...change host's state...
//         return host.output(host.text("Ok.", "确定。"));
//     }
//     } // namespace
//     QV_SIMULATED_COMMAND(netsh, netshCommand)
//
// Several files may register handlers for one program; they are asked in turn until one
// answers, so two handlers must never answer the same form (the order between files is not
// fixed). Forms answered so far: reg query/add/delete (SimulatedWindowsRegistry), getmac and
// ipconfig [/all | /flushdns] (SimulatedWindowsAdapters), tasklist, taskkill and netstat
// (SimulatedWindowsProcesses), route print/add/delete (SimulatedWindowsRoutes), where
// (SimulatedWindowsWhere), netsh interface ip/ipv4 address, DNS, MTU and metric
// (SimulatedWindowsTunInterface), netsh -f route scripts (SimulatedWindowsNetshScript), the
// PowerShell route and address cmdlets (SimulatedWindowsNetTcpIp, scripts read through
// SimPowerShellScript), NRPT rules (SimulatedWindowsNrpt), PowerShell's Get-NetAdapter
// listings (SimulatedWindowsNetAdapters), its process paths over CIM
// (SimulatedWindowsProcessPaths), the administrator check (SimulatedWindowsAdministrator) and
// the elevated start (SimulatedWindowsElevation), who can change a folder
// (SimulatedWindowsFolderRights), netsh interface ipv6/teredo/6to4/isatap and the
// adapters' IPv6 bindings (SimulatedWindowsIpv6), script files run with -File
// (SimulatedWindowsScriptFiles), netsh interface ipv4 show route (SimulatedWindowsNetshRoutes),
// and around the tunnel's own Wintun adapter the live-adapter lookup, New-NetIPAddress,
// Restart-NetAdapter, DNS back to DHCP and netsh interface ipv4 show interface
// (SimulatedWindowsWintunAdapter; FakeWintun brings its adapter up here while a session runs),
// and explorer with one folder (SimulatedWindowsExplorer).
// Extend those files for their
// programs; keep each handler small and table-test it in tests/platform/SimulatedWindowsTest.
//
// Faults: addFault(prefix, fault) makes the commands whose line (commandLine()) starts with the
// prefix answer with an exit code and texts, hang past the caller's time-out (time-out result:
// exit 1, empty output, timedOut, delivered when the time-out has elapsed), answer late, or fail
// to start. failLaunch() does the same for started processes. onCommand(pattern, hook) runs a
// hook as a matching command starts, before it is answered (a test plants a link right then).
//
// Processes: start() gives a SimulatedProcess with a PID, a start time (later for every
// process the machine starts), the identity of the file it runs (imageFileAt), session 1 and
// the client's user (SimulatedProcessIdentities reads them all), listed by tasklist until it is killed
// (kill(), taskkill) or exits; the test scripts its output (startedProcess(image)->
// writeOutputLine(...), or scriptLaunch()). useRealProgram(image, path) starts a real stand-in
// executable instead, still recorded and listed; it is told (QUORVIA_STANDIN_STATE_DIR) where
// to publish its StandInState, which standInState() reads. Per-image hooks run at start and at
// exit; by default starting "tun2socks.exe" adds the adapter "Quorvia-tun" and its end removes
// the adapter and every route through it, as Windows does with a Wintun adapter. While a real
// tun2socks stand-in runs, the adapter's statistics are the bytes that stand-in really carried.
class SimulatedWindows final : public CommandRunner, public ProcessLauncher
{
public:
    enum class Language { English, Chinese };

    using Handler = std::function<std::optional<CommandResult>(SimulatedWindows& host, const SimCommandArgs& args)>;
    using ProcessHook = std::function<void(SimulatedWindows& host, const SimProcess& process)>;
    // Runs as a command starts, before anything answers it (a test changes the machine, or its
    // files, at that very moment); given the command's line.
    using CommandHook = std::function<void(SimulatedWindows& host, const QString& line)>;

    struct RecordedCommand
    {
        QString program;  // as the caller gave it
        QString name;     // normalised: "reg", "route"
        QStringList args;
        DateTime at;
        Millis timeout{0};
        bool synchronous = false;
        bool detached = false; // started without waiting (startDetached)
        bool asDesktopUser = false; // a detached start as the desktop's user, not elevated
        bool known = false;
        CommandResult result;

        QString line() const; // "reg query \"HKCU\\...\" /v ProxyEnable"
    };

    struct RecordedLaunch
    {
        LaunchRequest launchRequest;
        QString image; // "xray.exe"
        DateTime at;
        qint64 pid = 0; // 0 when the start failed
        bool real = false;
    };

    struct CommandFault
    {
        std::optional<int> exitCode; // with the texts, replaces the handler's answer
        QString outputText;
        QString errorText;
        bool hang = false;         // answer only with the time-out result
        bool failToStart = false;  // exit 1, empty output, failedToStart
        Millis delay{0};           // answer after this; at or past the time-out it is a hang
        int times = -1;            // how many commands it hits; -1 for all
        int after = 0;             // matching commands let through untouched before the first hit
    };

    struct LaunchFault
    {
        QString error = QStringLiteral("The system cannot find the file specified.");
        bool accessDenied = false;
        int times = -1;
    };

    // Played on each start of the image: after `delay`, the lines, then the exit if given.
    struct LaunchScript
    {
        QStringList outputLines;
        QStringList errorLines;
        std::optional<int> exitCode;
        Millis delay{0};
        QList<SimSocket> listening;
    };

    SimulatedWindows();
    ~SimulatedWindows() override;
    SimulatedWindows(const SimulatedWindows&) = delete;
    SimulatedWindows& operator=(const SimulatedWindows&) = delete;

    // --- the seams -------------------------------------------------------------------------
    QCoro::Task<CommandResult> run(QString program, QStringList args, Millis timeout) override;
    // A cancel ends the wait at once with the cancelled result; what the command changed stays.
    QCoro::Task<CommandResult> runCancellable(QString program, QStringList args, Millis timeout,
                                              CommandCancellation cancellation) override;
    // Answers at once; a hang or delay fault gives the time-out result without waiting.
    CommandResult runSync(const QString& program, const QStringList& args, Millis timeout) override;
    QCoro::Task<LaunchResult> start(LaunchRequest launchRequest) override;
    // A detached start is a command nobody waits for: answered (and its state change made) at
    // once, recorded with `detached` set; an unknown one is refused as Windows refuses a
    // program it cannot find, and listed in unknownCommands().
    QString startDetached(const LaunchRequest& launchRequest) override;
    // Only the detached starts, by their lines.
    QStringList detachedCommandLines() const;

    // --- handlers --------------------------------------------------------------------------
    static bool registerCommand(const QString& program, Handler handler);
    // "C:\\Windows\\System32\\ROUTE.EXE" -> "route".
    static QString normaliseProgram(const QString& program);
    // Mean time each answer waits in the event loop (0: the next loop pass).
    void setCommandLatency(Millis latency) { _latency = latency; }

    // Helpers for handlers: texts in the machine's language, encoded as its console writes.
    Language language() const { return _language; }
    void setLanguage(Language language) { _language = language; }
    void setGbkOutput(bool gbk) { _gbkOutput = gbk; }
    QString text(const QString& english, const QString& chinese) const;
    QByteArray encode(const QString& text) const;
    // Exit code with standard output / standard error; "\n" in the text becomes "\r\n".
    CommandResult output(const QString& text, int exitCode = 0) const;
    CommandResult error(const QString& text, int exitCode = 1) const;
    CommandResult result(int exitCode, const QString& out, const QString& err) const;

    // --- the command log -------------------------------------------------------------------
    const QList<RecordedCommand>& commands() const { return _commands; }
    QStringList commandLines() const;
    // Commands whose line starts with the prefix (case-insensitive), e.g. "route add 0.0.0.0".
    QList<RecordedCommand> commandsStartingWith(const QString& prefix) const;
    int countOf(const QString& prefix) const { return int(commandsStartingWith(prefix).size()); }
    bool wasRun(const QString& prefix) const { return countOf(prefix) > 0; }
    QStringList unknownCommands() const;
    void clearCommands() { _commands.clear(); }
    const QList<RecordedLaunch>& launches() const { return _launches; }
    QList<RecordedLaunch> launchesOf(const QString& image) const;

    // --- faults ----------------------------------------------------------------------------
    void addFault(const QString& commandPrefix, CommandFault fault);
    void addFault(const QRegularExpression& commandLine, CommandFault fault);
    void failLaunch(const QString& image) { failLaunch(image, LaunchFault()); }
    void failLaunch(const QString& image, LaunchFault fault);
    // Also forgets the command and load hooks.
    void clearFaults();
    // The hook runs whenever a command whose line matches starts (every time; a hook that
    // should act once keeps its own count).
    void onCommand(const QRegularExpression& commandLine, CommandHook hook);

    // --- code loaded by path ----------------------------------------------------------------
    // What a started program read by path as code: its own file just before it starts (pid 0
    // then), and for tun2socks the Wintun library from its own folder when it makes its adapter.
    struct LoadedCode
    {
        qint64 pid = 0;
        QString path;
        QByteArray sha256; // empty when nothing could be read there
    };
    const QList<LoadedCode>& loadedCode() const { return _loadedCode; }
    void clearLoadedCode() { _loadedCode.clear(); }
    // tun2socks loads wintun.dll and makes its adapter this long after its start (0: at once).
    void setAdapterDelay(Millis delay) { _adapterDelay = delay; }
    // Runs just before a load reads path (a test changes the files at that very moment); kept
    // until clearFaults().
    using LoadHook = std::function<void(SimulatedWindows& host, const QString& path)>;
    void onLoad(LoadHook hook) { _loadHooks << std::move(hook); }

    // --- a program of the user on the client's folders --------------------------------------
    // The client holds its files and folders open as Windows' file layer does: a folder level
    // and a checked file without delete sharing, a checked file without write sharing too. The
    // client is this process, so a name is held while this process has it open. A program of
    // the user then cannot rename or remove a held name, move another file over it or write a
    // held file ("The process cannot access the file because it is being used by another
    // process."); anything else it may do. Each returns empty when done, else the refusal.
    static bool heldByClient(const QString& path);
    static QString renameAsUser(const QString& from, const QString& to);
    // A file of the user's written beside path and moved over it (or put there when missing).
    static QString replaceAsUser(const QString& path, const QByteArray& bytes);

    // --- processes -------------------------------------------------------------------------
    void useRealProgram(const QString& image, const QString& realPath);
    void scriptLaunch(const QString& image, LaunchScript script);
    void onProcessStart(const QString& image, ProcessHook hook);
    void onProcessExit(const QString& image, ProcessHook hook);
    void clearProcessHooks(const QString& image);

    QList<SimProcess>& processes() { return _processes; }
    const QList<SimProcess>& processes() const { return _processes; }
    SimProcess* process(qint64 pid);
    QList<SimProcess> processesNamed(const QString& image) const;
    bool isRunning(const QString& image) const { return !processesNamed(image).isEmpty(); }
    // A process that the client did not start (another program, a leftover of a crashed run).
    qint64 addProcess(const QString& image, QList<SimSocket> listening = {}, qint64 parentPid = 0);
    // A bind to 127.0.0.1:port as Windows answers it (for LocalPortSet::setBindCheck): allowed
    // beside a process listening on 0.0.0.0 of the port, which the same user's specific bind
    // passes on Windows; elsewhere the bind this machine allows. The test keeps a real loopback
    // listener for such a process, so that a connect reaches it.
    bool bindsOnLoopback(int port) const;
    // A process of another program, run from its own folder (see SimProcess::anotherProgram).
    qint64 addAnotherProgramsProcess(const QString& image, const QString& executablePath);
    // The file a program at path of this machine's own file system runs, links followed as
    // Windows' loader follows them; nothing for a path that names no file here.
    static std::optional<FileIdentity> imageFileAt(const QString& path);
    // Ends the process (and, with tree, its children) as taskkill /F does; false when absent.
    bool terminate(qint64 pid, bool tree = false);
    // How long a real program (a stand-in engine) lives on after taskkill has answered, its
    // listeners with it, as Windows ends a process after the call that ends it has returned.
    void setEndingDelay(Millis delay) { _endingDelay = delay; }
    // Waits until every real program terminate() ended has exited, its listeners with it, as
    // a new process of the client starts only once the ones its crash ended are gone (a test
    // restarts within moments); false when one still runs after bound.
    QCoro::Task<bool> endedProgramsGone(Millis bound);
    // The simulated child started last for the image (nothing for a real or ended one).
    std::shared_ptr<SimulatedProcess> startedProcess(const QString& image) const;
    // Started through useRealProgram.
    bool isReal(qint64 pid) const { return _realPids.contains(pid); }
    // Its listening sockets: those set on the entry and, for a real stand-in, the ones the real
    // child holds open on this machine (so netstat names the stand-in engines' ports).
    QList<SimSocket> listeningSockets(const SimProcess& process) const;
    // What a real stand-in published about itself; nothing for a simulated process, or before
    // the stand-in has written it.
    std::optional<StandInState> standInState(qint64 pid) const;
    // The host's own processes (the fixed ones, the client and every simulated child) take
    // ids above the largest a Linux process can get (2^22), so a stand-in engine run as a real
    // program, whose id is its Linux one, never takes the id of one of them. Windows ids are
    // DWORDs, so these are valid ones there too. Only the idle process keeps 0.
    static constexpr qint64 firstSimulatedPid = 4194304;
    static constexpr qint64 simulatedPid(qint64 windowsPid) { return firstSimulatedPid + windowsPid; }
    // The PID the launcher's children name as their parent (the client itself).
    static constexpr qint64 clientPid = firstSimulatedPid + 4712;

    // --- network state ---------------------------------------------------------------------
    QList<SimAdapter>& adapters() { return _adapters; }
    SimAdapter* adapter(const QString& name);
    SimAdapter* adapterByIndex(int index);
    // Gives the adapter the next free index, a GUID and (when it has none) no MAC.
    SimAdapter& addAdapter(SimAdapter adapter);
    // Removes the adapter and every route through it.
    bool removeAdapter(const QString& name);
    // Get-NetAdapterStatistics' counters: those of the real program that carries the adapter's
    // traffic (countAdapterTrafficBy), else the adapter's own receivedBytes and sentBytes.
    struct AdapterCounters
    {
        qint64 received = 0;
        qint64 sent = 0;
    };
    AdapterCounters adapterCounters(const SimAdapter& adapter) const;
    // From now on the adapter counts what the real stand-in with this PID moves, until the
    // adapter or the process goes.
    void countAdapterTrafficBy(const QString& adapterName, qint64 pid);
    // The Up adapter whose IPv4 subnet holds the address.
    SimAdapter* adapterForAddress(const QString& ipv4);

    QList<SimRoute>& routes() { return _routes; }
    QList<SimRoute> routesTo(const QString& destination) const;
    bool hasRoute(const QString& destination, const QString& mask, const QString& gateway = {}) const;
    QList<SimNrptRule>& nrptRules() { return _nrptRules; }
    SimIpv6State& ipv6() { return _ipv6; }

    SimNetworkSnapshot snapshot() const;

    // --- registry --------------------------------------------------------------------------
    static QString internetSettingsKey(); // "HKEY_CURRENT_USER\\Software\\...\\Internet Settings"
    static QString cryptographyKey();     // "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography"
    // "HKCU\\x" -> "HKEY_CURRENT_USER\\x"; trailing separators dropped.
    static QString canonicalKey(const QString& key);
    bool registryKeyExists(const QString& key) const;
    // The key as first written (nothing when absent); value names compare case-insensitively.
    std::optional<QString> registryKeyPath(const QString& key) const;
    std::optional<SimRegistryValue> registryValue(const QString& key, const QString& name) const;
    QList<std::pair<QString, SimRegistryValue>> registryValues(const QString& key) const;
    void setRegistryValue(const QString& key, const QString& name, SimRegistryValue value);
    bool removeRegistryValue(const QString& key, const QString& name);
    QMap<QString, SimRegistryValue> internetSettings() const;

    // --- the rest of the machine -----------------------------------------------------------
    bool isAdministrator() const { return _administrator; }
    void setAdministrator(bool administrator) { _administrator = administrator; }
    // Who can change a folder or file of the real file system the client works in
    // (SimulatedWindowsFolderRights): the client, elevated, stands for the test process; a
    // program of the user without elevation is modelled by another owner (uid 65534) or by
    // mode bits that let others write. Changing an owner needs root: without it the tests that
    // model the user skip (userSkipReason() says why; empty as root).
    static QString userSkipReason();
    // Whether a program of the user could change path (not following a link there).
    static bool userCanChange(const QString& path);
    // A folder the user made beforehand at path (its parent must exist).
    static bool plantUserFolder(const QString& path);
    // The owner of path made the user's (the folder or file stays as it is otherwise).
    static bool giveToUser(const QString& path);
    // Rights of path loosened so that any program may write it.
    static bool loosenRights(const QString& path);
    // As another program holding path open without delete sharing: it cannot be renamed or
    // removed until released (held false). Root only (the immutable flag).
    static bool holdWithoutDeleteSharing(const QString& path, bool held);
    QString machineGuid() const;
    void setMachineGuid(const QString& guid); // an empty text removes the value
    QString hostName() const { return _hostName; }
    void setHostName(const QString& name) { _hostName = name; }
    // Files on the machine (Windows paths) and the PATH folders, for "where".
    void addFile(const QString& windowsPath) { _files << windowsPath; }
    const QStringList& files() const { return _files; }
    QStringList& files() { return _files; }
    QStringList& pathFolders() { return _pathFolders; }

private:
    struct FaultEntry
    {
        QString prefix;
        QRegularExpression pattern;
        CommandFault fault;
    };
    struct Answer
    {
        CommandResult result;
        bool known = false;
        Millis wait{0};
        bool hang = false;
    };

    Answer answer(const QString& name, const QStringList& args, const QString& line);
    FaultEntry* matchingFault(const QString& line);
    void record(RecordedCommand command) { _commands.append(std::move(command)); }
    qint64 nextPid();
    SimProcess& addProcessEntry(const QString& image, qint64 pid, qint64 parentPid, QList<SimSocket> listening);
    void processEnded(qint64 pid);
    // Reads path as code for pid, after the load hooks, and records what it read.
    void loadCode(qint64 pid, const QString& path);
    void makeTunAdapter(const SimProcess& process);
    void runHooks(const QMultiMap<QString, ProcessHook>& hooks, const SimProcess& process);
    void playScript(const std::shared_ptr<SimulatedProcess>& process, const LaunchScript& script);
    QCoro::Task<LaunchResult> startReal(LaunchRequest launchRequest, QString image, QString realPath);
    QString standInStateDirectory();
    void installDefaultMachine();
    void installWindowsBehaviour();

    struct RegistryKey
    {
        QString path;
        QList<std::pair<QString, SimRegistryValue>> values;
    };

    QList<SimAdapter> _adapters;
    QList<SimRoute> _routes;
    QList<SimNrptRule> _nrptRules;
    SimIpv6State _ipv6;
    QMap<QString, RegistryKey> _registry; // by upper-case canonical key
    QList<SimProcess> _processes;
    QMap<qint64, std::weak_ptr<LaunchedProcess>> _handles;
    QList<std::weak_ptr<LaunchedProcess>> _endedPrograms;
    QMap<QString, std::weak_ptr<SimulatedProcess>> _lastStarted; // by lower-case image
    QMap<QString, QString> _realPrograms;                        // by lower-case image
    QSet<qint64> _realPids;
    std::unique_ptr<QTemporaryDir> _standInStates; // made at the first real start
    QMap<QString, qint64> _adapterTrafficPids;      // by lower-case adapter name
    QMap<QString, LaunchScript> _scripts;
    QMap<QString, LaunchFault> _launchFaults;
    QMultiMap<QString, ProcessHook> _startHooks;
    QMultiMap<QString, ProcessHook> _exitHooks;
    QList<FaultEntry> _faults;
    QList<std::pair<QRegularExpression, CommandHook>> _commandHooks;
    QList<LoadHook> _loadHooks;
    QList<LoadedCode> _loadedCode;
    Millis _adapterDelay{0};
    Millis _endingDelay{0};
    QList<RecordedCommand> _commands;
    QList<RecordedLaunch> _launches;
    QStringList _files;
    QStringList _pathFolders;
    qint64 _lastStartTime = 0;
    QString _hostName = QStringLiteral("DESKTOP-QV7K2M");
    QProcessLauncher _realLauncher;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    Language _language = Language::English;
    bool _gbkOutput = false;
    bool _administrator = true;
    Millis _latency{0};
    qint64 _lastPid = simulatedPid(6000);
    int _lastAdapterIndex = 12;
};

#define QV_SIMULATED_COMMAND_CONCAT2(a, b) a##b
#define QV_SIMULATED_COMMAND_CONCAT(a, b) QV_SIMULATED_COMMAND_CONCAT2(a, b)
// Registers handler (see Handler) for the program; one line per handler at file scope.
#define QV_SIMULATED_COMMAND(program, handler)                                                       \
    static const bool QV_SIMULATED_COMMAND_CONCAT(qvSimulatedCommand_, __LINE__) =                  \
        SimulatedWindows::registerCommand(QStringLiteral(#program), handler);
