/*
 * Assembles the diagnostic report, writes it to the temporary folder and deletes it again on
 * request. collectLogs fixes the time, version and path, then reportText awaits the sections one
 * after another and joins their lines. Every section passes through guarded, which turns an
 * exception into an error line, so the later sections still run. What the sections read comes from
 * the installed sources or, without any, from the process-wide services.
 */
#include "services/diagnostics/LogCollector.h"

#include "BuildConfig.h"
#include "base/Console.h"
#include "logging/LogWriter.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "platform/SafeFileSystem.h"
#include "services/diagnostics/ApplicationLogsSection.h"
#include "services/diagnostics/ConnectivitySection.h"
#include "services/diagnostics/NetworkInfoSection.h"
#include "services/diagnostics/PublicIpSection.h"
#include "services/diagnostics/SystemInfoSection.h"
#include "services/diagnostics/VpnStatusSection.h"
#include "services/engine/V2RayService.h"
#include "services/tunnel/VpnService.h"
#include "storage/AtomicFile.h"
#include "storage/PreferenceStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <stdexcept>

namespace {
// Empty until setSources is called, which makes sources() fall back to the defaults. The local
// static is built on first use, so it does not depend on the initialisation order of other
// globals.
std::optional<DiagnosticSources>& installedSources()
{
    static std::optional<DiagnosticSources> sources;
    return sources;
}

void say(const QString& message)
{
    Console::print("LogCollector: " + message);
}

// The pointer must not be null, since rethrowing a null one is undefined. Both callers fill it in
// a catch block first.
QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString applicationVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QString::fromLatin1(BuildConfig::appVersion) : version;
}

// Throws when no paths are installed as well as when the folder is empty, so collectLogs stops
// here before any section runs.
QString temporaryFolder()
{
    const auto& paths = PlatformContext::current().paths;
    const QString folder = paths ? paths->temporaryDir() : QString();
    if (folder.isEmpty())
        throw std::runtime_error("the temporary folder is unknown");
    return folder;
}

// The empty last entry becomes the blank line between the header and the first section.
QStringList headerLines(const QString& email, const QString& version, const QDateTime& at)
{
    return {"=== Quorvia App Log ===",
            "Date: " + QString::number(at.date().year()) + at.toString("-MM-dd HH:mm:ss"),
            "Email: " + email,
            "App Version: " + version,
            "Platform: Windows",
            "OS Version: " + QSysInfo::prettyProductName(),
            "Qt Runtime Version: " + QString::fromLatin1(qVersion()),
            ""};
}

// The section's lines, or its header and the guard's error line when it failed as a whole.
template <typename Section>
QCoro::Task<QStringList> guarded(Section section, const char* header, const char* errorPrefix)
{
    // Keeps the exception alive past its handler, so the error line can be built below.
    std::exception_ptr failure;
    try {
        // Both the call and the await sit inside the try, because a section may throw before it
        // returns a task or while it runs.
        QStringList lines = co_await section();
        co_return lines;
    } catch (...) {
        failure = std::current_exception();
    }
    // The header is passed in because a section that throws loses the lines it had gathered, its
    // own header included. The trailing empty string keeps the blank line between sections.
    co_return QStringList{QString::fromUtf8(header), QString::fromUtf8(errorPrefix) + errorText(failure), QString()};
}

// Gives a plain function the shape of a task, so guarded can treat all sections alike. The
// callable is taken by value and lives in the coroutine's frame, and anything it throws surfaces
// at guarded's await.
template <typename Lines>
QCoro::Task<QStringList> ready(Lines lines)
{
    co_return lines();
}

QString storedRoutingMode()
{
    return PreferenceStore::instance().getString("routing_mode").value_or("smart");
}
} // namespace

void LogCollector::setSources(DiagnosticSources sources)
{
    installedSources() = std::move(sources);
}

DiagnosticSources LogCollector::sources()
{
    // Returns a copy, so a report already under way is not affected by a later setSources.
    if (installedSources())
        return *installedSources();
    DiagnosticSources defaults;
    defaults.tunnel = &VpnService::instance();
    defaults.engine = &V2RayService::instance();
    defaults.interfaces = PlatformContext::current().networkInterfaces;
    defaults.endpoints = DiagnosticEndpoints::defaults();
    // Stored, not called: the preference is read when the public address section asks for it, so
    // the report shows the mode in force at that moment.
    defaults.routingMode = storedRoutingMode;
    return defaults;
}

QString LogCollector::reportFileName(const QString& email, const QString& version, const QDateTime& at)
{
    QString safe = email;
    for (QChar& c : safe) {
        const bool forbidden = c.unicode() < 0x20 || QStringLiteral("@.<>:\"/\\|?*").contains(c);
        if (forbidden)
            c = '_';
    }
    return "log_win_" + at.toString("yyyyMMdd_HHmmss") + "_" + safe + "_" + version + ".txt";
}

QCoro::Task<QString> LogCollector::reportText(QString email, QString version, QDateTime at, DiagnosticSources sources)
{
    // The sections take the sources by reference and suspend while using them. The parameter lives
    // in this coroutine's frame until the report is complete, so the pointer stays valid across
    // every await below.
    const DiagnosticSources* s = &sources;
    QStringList report = headerLines(email, version, at);
    // Dereferenced without a check: collectLogs has called temporaryFolder() before, which throws
    // when no paths are installed. Keep that order.
    const Paths& paths = *PlatformContext::current().paths;

    auto system = [] { return ready([] { return SystemInfoSection::lines(); }); };
    auto network = [s] { return ready([s] { return NetworkInfoSection::lines(s->interfaces.get()); }); };
    auto vpn = [s] { return ready([s] { return VpnStatusSection::lines(*s); }); };
    auto publicIp = [s] { return PublicIpSection::lines(*s); };
    auto connectivity = [s] { return ConnectivitySection::lines(*s); };
    auto logs = [&paths] { return ready([&paths] { return ApplicationLogsSection::lines(paths); }); };

    // One section at a time: the order of the report is fixed, and the address lookups do not run
    // alongside the connectivity probes. The header given here is used only if the section throws,
    // so it should match the one the section writes itself.
    QStringList sectionLines = co_await guarded(system, "--- System Information ---", "Error collecting system info: ");
    report << sectionLines;
    sectionLines = co_await guarded(network, "--- Network Information ---", "Error collecting network info: ");
    report << sectionLines;
    sectionLines = co_await guarded(vpn, "--- VPN Status ---", "Error collecting VPN status: ");
    report << sectionLines;
    sectionLines = co_await guarded(publicIp, "--- Public IP Address ---", "Error collecting public IP: ");
    report << sectionLines;
    sectionLines = co_await guarded(connectivity, "--- YouTube Connectivity Test ---", "Error running connectivity tests: ");
    report << sectionLines;
    sectionLines = co_await guarded(logs, "--- Application Logs ---", "Error collecting application logs: ");
    report << sectionLines;
    report << QString(25, '=');
    co_return report.join('\n') + '\n';
}

QCoro::Task<std::optional<QString>> LogCollector::collectLogs(QString email)
{
    DiagnosticSources current = sources();
    std::optional<QString> file = co_await collectLogs(email, std::move(current));
    co_return file;
}

QCoro::Task<std::optional<QString>> LogCollector::collectLogs(QString email, DiagnosticSources sources)
{
    std::exception_ptr failure;
    try {
        // Taken once and used for both the file name and the Date line, so the two agree.
        const QDateTime at = QDateTime::currentDateTime();
        const QString version = applicationVersion();
        // Worked out before the probes, so an unknown temporary folder fails at once instead of
        // after all the network waits.
        const QString path = QDir(temporaryFolder()).filePath(reportFileName(email, version, at));
        const QString text = co_await reportText(email, version, at, std::move(sources));
        // A failed write is raised like any other error, so every failure ends in the same log
        // line and an empty result.
        QString writeError;
        if (!AtomicFile::write(path, text.toUtf8(), &writeError))
            throw std::runtime_error(writeError.toStdString());
        say("Log file created: " + path);
        co_return path;
    } catch (...) {
        failure = std::current_exception();
    }
    say("Failed to collect logs: " + errorText(failure));
    co_return std::nullopt;
}

QCoro::Task<void> LogCollector::deleteLogFile(QString path)
{
    // Deleting a report that is already gone ends quietly, with no log line.
    if (SafeFileSystem::inspect(path).kind == SafeFileSystem::Kind::missing)
        co_return;
    // Must finish before the removal, as Windows refuses to delete a file that is open without
    // delete sharing.
    co_await LogWriter::release(path);
    // Removed on its folder held from the profile folder down, never through a link on the way.
    QString error;
    if (SafeFileSystem::removeFile(path, &error))
        say("Log file deleted: " + path);
    else
        say("Failed to delete log file: " + error);
}
