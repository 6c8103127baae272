/*
 * Starts the WinDivert helper process that carries out split tunneling. startSteps() resolves the
 * interface indexes, the physical address and the paths of the excluded apps, writes them to a
 * configuration file, holds the files involved and then launches the helper and watches it
 * briefly. Each step relies on the ones before it, and a failed one is logged and ends the start
 * with false. The start suspends often, so it asks repeatedly whether the connection is still
 * wanted. The configuration hold and the process journal are members and outlast a single start.
 */
#include "services/engine/splittunnel/SplitTunnelHelper.h"

#include "platform/Paths.h"
#include "platform/ProcessLauncher.h"
#include "platform/SafeFileSystem.h"
#include "platform/windows/InterfaceIndexes.h"
#include "platform/windows/NetAdapters.h"
#include "services/engine/ElevatedFileWriter.h"
#include "services/engine/RunningCodeHold.h"
#include "services/engine/network/PhysicalGateway.h"
#include "services/engine/splittunnel/SplitTunnelHelperConfig.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString orAbsent(const std::optional<int>& index)
{
    return index ? QString::number(*index) : QStringLiteral("null");
}

} // namespace

// The journal is given the member _log because the parameter has been moved from by then. Members
// are initialised in the order of their declaration, so _log has to be declared before
// _processJournal.
SplitTunnelHelper::SplitTunnelHelper(std::shared_ptr<CommandRunner> runner, std::shared_ptr<ProcessLauncher> launcher,
                                     std::shared_ptr<Paths> paths, Log log)
    : _runner(std::move(runner)), _launcher(std::move(launcher)), _paths(std::move(paths)), _log(std::move(log)),
      _processJournal({}, _log)
{
}

// ---------------------------------------------------------------- interface indices

QCoro::Task<std::optional<int>> SplitTunnelHelper::interfaceIndexByName()
{
    const QString name = QString::fromLatin1(tunAdapterName);
    const InterfaceIndexes::Lookup listed = co_await InterfaceIndexes(_runner).fromRoutePrint(name, _timings.routePrintTimeout);
    // An error ends the lookup here. The PowerShell fallback below runs only when route print
    // worked but did not list the adapter.
    if (!listed.error.isEmpty()) {
        _log(QStringLiteral("[WinDivert] Error getting interface index for %1: %2").arg(name, listed.error));
        co_return std::nullopt;
    }
    if (listed.index) {
        _log(QStringLiteral("[WinDivert] Found interface %1 at index %2 via route print").arg(name).arg(*listed.index));
        co_return listed.index;
    }
    _log(QStringLiteral("[WinDivert] route print didn't find %1, trying PowerShell fallback").arg(name));
    const NetAdapters::IndexLookup adapter = co_await NetAdapters(_runner).interfaceIndexOf(name, _timings.powerShellTimeout);
    if (!adapter.error.isEmpty()) {
        _log(QStringLiteral("[WinDivert] Error getting interface index for %1: %2").arg(name, adapter.error));
        co_return std::nullopt;
    }
    // This may still be empty without an error; startSteps() then logs the missing index and gives
    // up.
    co_return adapter.index;
}

// A failed query and a query without a match are logged differently, but both come back as an
// empty index, which startSteps() treats as a failed start.
QCoro::Task<std::optional<int>> SplitTunnelHelper::defaultPhysicalInterfaceIndex()
{
    _log(QStringLiteral("[SmartMode] Querying physical interface index..."));
    const InterfaceIndexes::Lookup found =
        co_await InterfaceIndexes(_runner).defaultRouteIndex(PhysicalGateway::virtualAdapterKeywords(), _timings.netshTimeout);
    if (!found.error.isEmpty()) {
        _log(QStringLiteral("[SmartMode] Error getting physical interface index: ") + found.error);
        co_return std::nullopt;
    }
    _log(QStringLiteral("[SmartMode] netsh output received, parsing..."));
    if (!found.index) {
        _log(QStringLiteral("[SmartMode] Could not find physical interface index in netsh output"));
        co_return std::nullopt;
    }
    _log(QStringLiteral("[SmartMode] Found physical interface index: %1").arg(*found.index));
    co_return found.index;
}

// ---------------------------------------------------------------- the start

QCoro::Task<bool> SplitTunnelHelper::start(Request request)
{
    if (request.binDir.isEmpty())
        co_return false;
    try {
        // Awaited inside the try block, so an exception from any step is rethrown here and becomes
        // false. Returning the task without awaiting it would let the exception pass this handler.
        co_return co_await startSteps(std::move(request));
    } catch (const std::exception& error) {
        _log(QStringLiteral("[WinDivert] ERROR: Split tunnel start failed: ") + QString::fromUtf8(error.what()));
        co_return false;
    }
}

QCoro::Task<bool> SplitTunnelHelper::startSteps(Request request)
{
    // A request without a stillWanted callback counts as wanted. The answer can change whenever
    // this coroutine is suspended, so an earlier one must not be reused after a later co_await.
    // Capturing the request by reference works because it is a by-value parameter and lives in the
    // coroutine frame.
    auto unwanted = [&request, this] {
        if (!request.stillWanted || request.stillWanted())
            return false;
        _log(QStringLiteral("[WinDivert] Split tunnel start abandoned: the connection is being torn down"));
        return true;
    };
    _log(QStringLiteral("[WinDivert] Starting split tunnel setup..."));
    const std::optional<int> tunIndex = co_await interfaceIndexByName();
    _log(QStringLiteral("[WinDivert] TUN interface index: ") + orAbsent(tunIndex));
    // The physical index and address are looked up side by side.
    auto physicalIndexLookup = defaultPhysicalInterfaceIndex();
    // Stays empty when the request brings no lookup for it, and the start then fails at the check
    // below.
    std::optional<QString> physicalIp;
    if (request.physicalInterfaceIp)
        physicalIp = co_await request.physicalInterfaceIp();
    // A QCoro task begins to run when it is called, so this lookup has been under way since before
    // the address was asked for; the await only collects its result.
    const std::optional<int> physicalIndex = co_await std::move(physicalIndexLookup);
    if (unwanted())
        co_return false;
    _log(QStringLiteral("[WinDivert] Physical interface index: %1, IP: %2")
             .arg(orAbsent(physicalIndex), physicalIp.value_or(QStringLiteral("null"))));

    // Windows numbers interfaces from 1, so 0 or a negative value is refused like a missing index.
    if (!tunIndex || *tunIndex < 1 || !physicalIndex || *physicalIndex < 1) {
        _log(QStringLiteral("[WinDivert] ERROR: Could not resolve interface indices (tun=%1, phys=%2)")
                 .arg(orAbsent(tunIndex), orAbsent(physicalIndex)));
        co_return false;
    }
    if (!physicalIp) {
        _log(QStringLiteral("[WinDivert] ERROR: Could not get physical interface IP"));
        co_return false;
    }

    // Apps that cannot be found are dropped, not fatal: with three names and one unknown, the
    // start goes on with two paths. Only an empty list stops it.
    const QStringList paths = co_await resolveApps(request.excludedApps, request.findAppPath);
    if (unwanted())
        co_return false;
    if (paths.isEmpty()) {
        _log(QStringLiteral("[WinDivert] ERROR: No executable paths resolved from %1 apps").arg(request.excludedApps.size()));
        co_return false;
    }

    QString problem;
    // The builder may refuse the values, with the reason in problem. This comes before the file is
    // touched, so a refusal leaves the previous configuration file as it was.
    const std::optional<QString> config =
        SplitTunnelHelperConfig::build({*tunIndex, *physicalIndex, *physicalIp, request.serverHost, paths}, &problem);
    if (!config) {
        _log(QStringLiteral("[WinDivert] ERROR: Refusing to write the helper configuration: ") + problem);
        co_return false;
    }
    if (!request.serverHost.isEmpty())
        _log(QStringLiteral("[WinDivert] Excluding VPN server %1 from packet capture").arg(request.serverHost));
    for (const QString& path : paths)
        _log(QStringLiteral("[WinDivert] Config: EXE=") + path);
    const QString configPath = QDir(request.binDir).filePath(QString::fromLatin1(SplitTunnelHelperConfig::fileName));
    try {
        // The engine folder is the user's to change: never written through a link, and held
        // against other writers until the helper has read it (our own hold would refuse the write).
        _configuration.releaseAll();
        const ElevatedFileWriter writer(_paths->applicationSupportDir(), _paths->userProfileDir());
        const QByteArray bytes = config->toUtf8();
        writer.write(configPath, bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner, _log);
        // The hold gets the same bytes that were written, so the check before the launch is made
        // against this content and not against whatever the file holds later.
        _configuration.hold(configPath, bytes);
    } catch (const std::exception& error) {
        _log(QStringLiteral("[WinDivert] ERROR: Could not write the helper configuration: ") + QString::fromUtf8(error.what()));
        co_return false;
    }
    _log(QStringLiteral("[WinDivert] Config file written to: ") + QDir::toNativeSeparators(configPath));

    // The executable comes from the program's folder, whereas the configuration lies in
    // request.binDir, which is also the helper's working directory. The two must not be swapped:
    // only the program's folder is held below.
    const QString helperPath = QDir(_paths->programDir()).filePath(QString::fromLatin1(helperFileName));
    if (!helperFilesPresent(helperPath))
        co_return false;

    _log(QStringLiteral("[WinDivert] Starting helper process..."));
    // The helper runs elevated: it starts only on the configuration written above, unchanged.
    if (const QString change = _configuration.changeOf(configPath); !change.isEmpty()) {
        _log(QStringLiteral("[WinDivert] ERROR: Refusing to start the helper: ") + change);
        co_return false;
    }
    // The helper and the WinDivert files it loads run elevated from the program's folder:
    // held with that folder until the helper has ended.
    RunningCodeHold held;
    // All holds are taken before the launch, and failing to get one ends the start. Taken
    // afterwards, they would leave a gap in which a file could change between the check and its
    // loading.
    try {
        const QDir programFolder(QFileInfo(helperPath).absolutePath());
        held.holdFolder(_paths->userProfileDir(), programFolder.path());
        held.holdFile(helperPath);
        held.holdFile(programFolder.filePath(QStringLiteral("WinDivert.dll")));
        // The driver lies beside them where the installer put it there.
        if (const QString driver = programFolder.filePath(QStringLiteral("WinDivert64.sys")); SafeFileSystem::fileSize(driver))
            held.holdFile(driver);
    } catch (const std::exception& error) {
        _log(QStringLiteral("[WinDivert] ERROR: ") + QString::fromUtf8(error.what()));
        co_return false;
    }
    LaunchRequest launch;
    launch.program = helperPath;
    launch.args = {QStringLiteral("--config"), QDir::toNativeSeparators(configPath)};
    launch.workingDirectory = request.binDir;
    // Launching through the journal records the process, so that a helper left running can still
    // be dealt with by a later start. Each path that sees the helper end must therefore call
    // forget().
    const LaunchResult started = co_await _processJournal.start(*_launcher, std::move(launch));
    // The variable held is local and this coroutine returns while the helper is still running, so
    // the hold has to be tied to the process here.
    held.keepUntilExit(started.process);
    // The wish may have changed during the launch. The process has not been passed to keepProcess
    // yet, so the caller cannot end it and it has to be ended here.
    if (started.process && unwanted()) {
        co_await endAgain(started.process);
        co_return false;
    }
    if (!started.process) {
        _log(QStringLiteral("[WinDivert] ERROR: Split tunnel start failed: ") + started.error);
        co_return false;
    }
    const std::shared_ptr<LaunchedProcess> helper = started.process;
    // Handed over before the liveness wait, so that a teardown during that wait has a process to
    // end.
    if (request.keepProcess)
        request.keepProcess(helper);
    _log(QStringLiteral("[WinDivert] Helper process started with PID: %1").arg(helper->pid()));
    // Connected before the wait, so that what a helper prints before dying early can reach the
    // log.
    logOutputOf(helper);

    // The helper gets no signal: the look only waits for an exit, and ends when one comes
    // within the wait, so that a helper dying at once is told by its exit, not by the clock.
    co_await helper->waitForExit(int(_timings.livenessWait.count()));
    if (unwanted()) // the teardown has ended the helper it was given
        co_return false;
    // A healthy helper uses up the whole wait, so a successful start takes at least livenessWait.
    // An ended one is removed from the journal, since nothing is left for a later start to end.
    if (!helper->isRunning()) {
        _processJournal.forget(helper->pid());
        _log(QStringLiteral("[WinDivert] ERROR: Helper process died immediately after start"));
        co_return false;
    }
    _log(QStringLiteral("[WinDivert] Split tunnel active: TUN=%1 (%2), Physical=%3 (%4), Apps=%5")
             .arg(*tunIndex)
             .arg(QString::fromLatin1(SplitTunnelHelperConfig::tunIp))
             .arg(*physicalIndex)
             .arg(*physicalIp)
             .arg(paths.size()));
    // True means that the helper outlived the wait; its output is logged but not examined for a
    // sign of readiness.
    co_return true;
}

// The parameters are taken by value because the coroutine suspends in each lookup and a reference
// could outlive the caller's list. Names are looked up one after another, so the paths keep the
// order of the apps, and duplicates are not removed.
QCoro::Task<QStringList> SplitTunnelHelper::resolveApps(QStringList apps,
                                                       std::function<QCoro::Task<std::optional<QString>>(QString)> find)
{
    QStringList paths;
    for (const QString& name : apps) {
        _log(QStringLiteral("[WinDivert] Looking up path for: ") + name);
        std::optional<QString> path;
        if (find)
            path = co_await find(name);
        // Without a find callback each name ends up here, and the resulting empty list fails the
        // start.
        if (!path || path->isEmpty()) {
            _log(QStringLiteral("[WinDivert] WARNING: Could not find path for: ") + name);
            continue;
        }
        _log(QStringLiteral("[WinDivert] Found: ") + *path);
        paths << *path;
    }
    co_return paths;
}

// Checks only the two files the helper cannot do without, and logs which one is missing.
// WinDivert64.sys is left to startSteps(), which holds it if it is there.
bool SplitTunnelHelper::helperFilesPresent(const QString& helperPath)
{
    _log(QStringLiteral("[WinDivert] Helper path: ") + QDir::toNativeSeparators(helperPath));
    const std::optional<qint64> helperSize = SafeFileSystem::fileSize(helperPath);
    if (!helperSize) {
        _log(QStringLiteral("[WinDivert] ERROR: Helper not found at ") + QDir::toNativeSeparators(helperPath));
        return false;
    }
    _log(QStringLiteral("[WinDivert] Helper exists, file size: %1 bytes").arg(*helperSize));
    const QString driverLibrary = QDir(QFileInfo(helperPath).absolutePath()).filePath(QStringLiteral("WinDivert.dll"));
    if (!SafeFileSystem::fileSize(driverLibrary)) {
        _log(QStringLiteral("[WinDivert] ERROR: WinDivert.dll not found at ") + QDir::toNativeSeparators(driverLibrary));
        return false;
    }
    _log(QStringLiteral("[WinDivert] WinDivert.dll exists"));
    return true;
}

// Leaves the journal only once it has ended; one that outlives the wait stays there for the
// next start.
QCoro::Task<void> SplitTunnelHelper::endAgain(std::shared_ptr<LaunchedProcess> process)
{
    // The journal identifies its entries by pid, so the number is noted before the process is
    // ended.
    const qint64 pid = process->pid();
    process->kill();
    if (co_await process->waitForExit(int(_timings.exitWait.count())))
        _processJournal.forget(pid);
}

void SplitTunnelHelper::logOutputOf(const std::shared_ptr<LaunchedProcess>& process)
{
    // The handlers capture a copy of the log function and not this object, so they keep working if
    // the helper outlives it. The process is both sender and context, so the connections end with
    // it; capturing its shared pointer instead would make it keep itself alive.
    const Log log = _log;
    QObject::connect(process.get(), &LaunchedProcess::standardOutputLine, process.get(), [log](const QString& line) {
        if (!line.trimmed().isEmpty())
            log(QStringLiteral("WinDivert: ") + line);
    });
    QObject::connect(process.get(), &LaunchedProcess::standardErrorLine, process.get(), [log](const QString& line) {
        if (!line.trimmed().isEmpty())
            log(QStringLiteral("WinDivert ERR: ") + line);
    });
}
