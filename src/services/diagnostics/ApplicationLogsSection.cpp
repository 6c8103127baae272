/*
 * Gathers the ends of three log files into one list of report lines, each framed by a title and an
 * end marker. The start-up log comes first, then the VPN log, then the debug log, all appended to
 * the same list. Failures become lines of the report instead of leaving the section, so a caller
 * still gets whatever was collected before them.
 */
#include "services/diagnostics/ApplicationLogsSection.h"

#include "platform/Paths.h"
#include "services/diagnostics/LogTail.h"
#include "platform/SafeFileSystem.h"

#include <QDir>
#include <stdexcept>

namespace {
struct TailLabels
{
    QString title, readError, end;
};

void appendTail(const QString& path, const TailLabels& labels, QStringList& out)
{
    out << labels.title;
    // A read failure is caught here so that the end marker below still closes the block.
    try {
        out << LogTail::read(path);
    } catch (const std::exception& error) {
        out << labels.readError + QString::fromUtf8(error.what());
    }
    out << labels.end << "";
}

QString folderOrThrow(const QString& folder)
{
    // QDir treats an empty path as the current directory, so without this check the log would be
    // looked for in whatever directory the process runs in.
    if (folder.isEmpty())
        throw std::runtime_error("the folder is unknown");
    return folder;
}
} // namespace

void ApplicationLogsSection::startupLog(const Paths& paths, QStringList& out)
{
    const QString path = QDir(paths.logDir()).filePath("startup_log.txt");
    // Only a missing file is reported as not found; a path of another kind goes on to appendTail,
    // where a failed read is written as an error line.
    if (SafeFileSystem::inspect(path).kind == SafeFileSystem::Kind::missing) {
        out << "startup_log.txt not found";
        return;
    }
    appendTail(path, {"=== Startup Log (startup_log.txt) ===", "Error reading startup log: ", "=== End Startup Log ==="}, out);
}

void ApplicationLogsSection::vpnLog(const Paths& paths, QStringList& out)
{
    try {
        const QString path = QDir(folderOrThrow(paths.documentsDir())).filePath("vpn_log.txt");
        if (SafeFileSystem::inspect(path).kind == SafeFileSystem::Kind::missing) {
            out << "vpn_log.txt not found at: " + QDir::toNativeSeparators(path);
            return;
        }
        appendTail(path, {"=== VPN Connection Log (vpn_log.txt) ===", "Error reading VPN log: ", "=== End VPN Connection Log ==="}, out);
    } catch (const std::exception& error) {
        out << "Could not access VPN log directory: " + QString::fromUtf8(error.what());
    }
}

void ApplicationLogsSection::debugLog(const Paths& paths, QStringList& out)
{
    try {
        const QString path = QDir(folderOrThrow(paths.applicationSupportDir())).filePath("debug_log.txt");
        // A missing debug log leaves no line at all, unlike the other two logs.
        if (SafeFileSystem::inspect(path).kind != SafeFileSystem::Kind::missing)
            appendTail(path, {"=== Debug Log (debug_log.txt) ===", "Error reading debug log: ", "=== End Debug Log ==="}, out);
    } catch (const std::exception& error) {
        out << "Could not access debug log directory: " + QString::fromUtf8(error.what());
    }
}

QStringList ApplicationLogsSection::lines(const Paths& paths)
{
    QStringList out{"--- Application Logs ---"};
    // Catches what the steps do not handle themselves, such as an exception from looking up the
    // start-up log's path; the lines already in the list are kept.
    try {
        startupLog(paths, out);
        vpnLog(paths, out);
        debugLog(paths, out);
        out << "";
    } catch (const std::exception& error) {
        out << "Application Logs Error: " + QString::fromUtf8(error.what()) << "";
    }
    return out;
}
