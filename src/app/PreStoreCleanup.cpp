/*
 * Runs a fixed chain of steps, one awaited after the other: end duplicate processes, report
 * security software, clear the cache files, pause. Two of the steps ask PowerShell for a text
 * listing and pass it to a plain function (duplicatesIn, detectedProducts) that decides without
 * touching the system. A std::exception in either of these steps is logged inside it, so the chain
 * goes on to the next one. No state is kept between steps; everything they need comes in the
 * Context.
 */
#include "app/PreStoreCleanup.h"

#include "base/Async.h"
#include "logging/StartupLog.h"
#include "platform/CommandRunner.h"
#include "platform/windows/PowerShell.h"
#include "platform/windows/ProcessTable.h"

#include <QSet>

namespace {
void log(const QString& message)
{
    StartupLog::write(message);
}

// A timeout is named first, then the trimmed error text. Only when both are absent does the exit
// code speak, for example "exit code 5".
QString describe(const CommandResult& result)
{
    if (result.timedOut)
        return QStringLiteral("timed out");
    const QString error = result.stdErrText().trimmed();
    return error.isEmpty() ? QStringLiteral("exit code %1").arg(result.exitCode) : error;
}

struct ListedProcess
{
    qint64 pid = 0;
    qint64 session = -1;
    QString path;
};

// Turns the output of processListingScript into records and drops each line that does not parse,
// such as a blank one. For "4120|1|C:\Apps\Quorvia.exe" the result is pid 4120, session 1 and the
// path. A line with nothing after the second bar is kept with an empty path: it can still tell
// this process's session, but never matches an executable.
QList<ListedProcess> listedProcesses(const QString& listing)
{
    QList<ListedProcess> processes;
    for (const QString& rawLine : listing.split('\n')) {
        const QStringList fields = rawLine.trimmed().split('|');
        if (fields.size() < 3)
            continue;
        bool pidOk = false;
        bool sessionOk = false;
        // Everything from the third field on is the path, joined again with the bars that split
        // took out.
        ListedProcess process{fields.at(0).trimmed().toLongLong(&pidOk), fields.at(1).trimmed().toLongLong(&sessionOk),
                              fields.mid(2).join('|').trimmed()};
        if (pidOk && sessionOk && process.pid > 0)
            processes << process;
    }
    return processes;
}
} // namespace

// The duplicates go first because a file that another copy holds open may refuse to be deleted.
// The last pause gives the file system time to settle before the caller goes on.
QCoro::Task<void> PreStoreCleanup::run(Context context, Timings timings)
{
    log(QStringLiteral("=== Pre-store cleanup started ==="));
    co_await killDuplicateProcesses(context, timings);
    co_await detectAntivirus(context, timings);
    const StaleCacheCleanup::Context cacheContext{context.runner, context.appData, context.userProfile, context.processId,
                                                  context.executablePath, {}};
    co_await StaleCacheCleanup::forceDeleteOldCacheFiles(cacheContext, timings.cache);
    co_await StaleCacheCleanup::forceDeleteAppDataCacheFiles(cacheContext, timings.cache);
    co_await Async::sleep(timings.settle);
    log(QStringLiteral("=== Pre-store cleanup finished ==="));
}

// The casts to string matter: without them PowerShell would try to add '|' to a number. With
// ErrorAction Stop a failed query becomes a terminating error and not just a shorter listing.
QString PreStoreCleanup::processListingScript()
{
    return QStringLiteral("Get-CimInstance -ClassName Win32_Process -Filter \"Name='Quorvia.exe'\" -ErrorAction Stop | "
                          "ForEach-Object { [string]$_.ProcessId + '|' + [string]$_.SessionId + '|' + $_.ExecutablePath }");
}

// Takes two passes, since this process's own line, which gives the session, may come after the
// others. For "100|1|C:\Q.exe", "200|1|c:\q.exe" and "300|2|C:\Q.exe" with processId 100 the
// answer is 200 alone: 300 runs in another session. Without an own line or an executable path
// nothing can be compared, and the list stays empty so that no process is ended on a guess.
QList<qint64> PreStoreCleanup::duplicatesIn(const QString& listing, qint64 processId, const QString& executablePath)
{
    const QList<ListedProcess> processes = listedProcesses(listing);
    std::optional<qint64> ownSession;
    for (const ListedProcess& process : processes)
        if (process.pid == processId)
            ownSession = process.session;
    QList<qint64> duplicates;
    if (!ownSession || executablePath.isEmpty())
        return duplicates;
    for (const ListedProcess& process : processes)
        if (process.pid != processId && process.session == *ownSession
            && process.path.compare(executablePath, Qt::CaseInsensitive) == 0 && !duplicates.contains(process.pid))
            duplicates << process.pid;
    return duplicates;
}

QCoro::Task<void> PreStoreCleanup::killDuplicateProcesses(Context context, Timings timings)
{
    try {
        log(QStringLiteral("Checking for duplicate Quorvia processes..."));
        const CommandResult listing = co_await PowerShell(context.runner).run(processListingScript(), timings.listTimeout);
        // A listing that ended with another exit code is not parsed at all, so its partial output
        // cannot lead to a kill.
        const QList<qint64> duplicates = listing.exitCode == 0
            ? duplicatesIn(listing.stdOutText(), context.processId, context.executablePath)
            : QList<qint64>{};
        if (duplicates.isEmpty()) {
            log(QStringLiteral("No duplicate processes found"));
            co_return;
        }
        QStringList ids;
        for (const qint64 pid : duplicates)
            ids << QString::number(pid);
        log(QStringLiteral("Found %1 duplicate Quorvia process(es): [%2]").arg(duplicates.size()).arg(ids.join(", ")));
        const ProcessTable table(context.runner);
        // The kills run one after another, each with its own time limit. With the default timings
        // three that all time out take 3 × 5000 ms, and the pause below adds 1000 ms.
        for (const qint64 pid : duplicates) {
            const CommandResult killed = co_await table.kill(pid, false, timings.killTimeout);
            if (killed.timedOut || killed.failedToStart)
                log(QStringLiteral("Could not kill PID %1: %2").arg(pid).arg(describe(killed)));
            else
                log(QStringLiteral("✓ Killed duplicate process PID: %1").arg(pid));
        }
        // Reached only when duplicates were found; it leaves ended processes time to let go of
        // their files.
        co_await Async::sleep(timings.afterKills);
    } catch (const std::exception& error) {
        log(QStringLiteral("Error checking duplicate processes: ") + QString::fromUtf8(error.what()));
    }
}

// Process names stand without ".exe", as Get-Process gives them. Products may have several rows,
// and each row is matched by itself: avp and avpui running together give two Kaspersky entries.
// The order of the rows is the order of the report.
const QList<PreStoreCleanup::SecurityProduct>& PreStoreCleanup::securityProducts()
{
    static const QList<SecurityProduct> table{
        {"MsMpEng", "Windows Defender"},
        {"MpCmdRun", "Windows Defender"},
        {"SecurityHealthService", "Windows Security"},
        {"NisSrv", "Windows Defender Network Inspection"},
        {"avp", "Kaspersky"},
        {"avpui", "Kaspersky"},
        {"avgnt", "Avira"},
        {"avscan", "Avira"},
        {"avguard", "Avira"},
        {"bdagent", "Bitdefender"},
        {"bdservicehost", "Bitdefender"},
        {"mcshield", "McAfee"},
        {"mfemms", "McAfee"},
        {"NortonSecurity", "Norton"},
        {"ns", "Norton"},
        {"ccSvcHst", "Norton/Symantec"},
        {"ekrn", "ESET NOD32"},
        {"egui", "ESET NOD32"},
        {"QQPCTray", QStringLiteral("Tencent PC Manager (腾讯电脑管家)")},
        {"QQPCRTP", "Tencent PC Manager"},
        {"QQPCMgr", "Tencent PC Manager"},
        {"qqpcmgr", "Tencent PC Manager"},
        {"360Tray", QStringLiteral("360 Security (360安全卫士)")},
        {"360sd", QStringLiteral("360 Antivirus (360杀毒)")},
        {"360Safe", "360 Security"},
        {"ZhuDongFangYu", QStringLiteral("360 Active Defense (360主动防御)")},
        {"kxetray", QStringLiteral("Kingsoft Antivirus (金山毒霸)")},
        {"kwsprotect", "Kingsoft"},
        {"hipstray", QStringLiteral("Huorong Security (火绒安全)")},
        {"HipsDaemon", "Huorong Security"},
        {"wsctrl", "Huorong Security"},
        {"usysdiag", "Huorong Security"},
        {"2345MPCSafe", "2345 Security"},
        {"BaiduSdTray", QStringLiteral("Baidu Antivirus (百度杀毒)")},
        {"RavMonD", QStringLiteral("Rising Antivirus (瑞星杀毒)")},
        {"RAVMON", "Rising Antivirus"},
    };
    return table;
}

// Both sides are lowered before they are compared, and trimming removes the carriage return left
// by splitting Windows output at line feeds. "msmpeng" is thus reported as "Windows Defender
// (MsMpEng)", in the table's spelling.
QStringList PreStoreCleanup::detectedProducts(const QStringList& runningNames)
{
    QSet<QString> running;
    for (const QString& name : runningNames)
        running.insert(name.trimmed().toLower());
    QStringList found;
    for (const SecurityProduct& product : securityProducts())
        if (running.contains(product.process.toLower()))
            found << product.label + QStringLiteral(" (") + product.process + ')';
    return found;
}

QCoro::Task<void> PreStoreCleanup::detectAntivirus(Context context, Timings timings)
{
    try {
        log(QStringLiteral("Detecting antivirus software..."));
        const QString script = QStringLiteral("Get-Process | Select-Object -ExpandProperty Name -Unique");
        const CommandResult result = co_await PowerShell(context.runner).run(script, timings.listTimeout);
        // Nothing depends on this report, so a failed listing just ends the step.
        if (result.exitCode != 0)
            co_return;
        const QStringList found = detectedProducts(result.stdOutText().trimmed().split('\n'));
        if (found.isEmpty()) {
            log(QStringLiteral("No known antivirus processes detected"));
            co_return;
        }
        log(QStringLiteral("⚠ Detected antivirus/security software: ") + found.join(", "));
        log(QStringLiteral("These products can lock the server cache files; the forceful cache cleanup is used"));
    } catch (const std::exception& error) {
        log(QStringLiteral("Error detecting antivirus: ") + QString::fromUtf8(error.what()));
    }
}
