/*
 * Builds start-up log lines and sends them to one path by two routes. The normal route hands the
 * line to LogWriter's queue; the crash route opens the file itself and appends before returning.
 * Both share the line format and the path, which is worked out anew for each line from a folder
 * kept in a function-local static.
 */
#include "logging/StartupLog.h"

#include "base/Async.h"
#include "base/Clock.h"
#include "base/Console.h"
#include "base/SafeFile.h"
#include "base/SafeFolder.h"
#include "logging/LogWriter.h"

#include <QDir>

void StartupLog::write(const QString& message)
{
    Async::fireAndForget(LogWriter::append(_file(), _format(message)));
}

void StartupLog::writeCrashSync(const QString& message)
{
    const QString path = _file();
    const QByteArray line = _format(message).toUtf8();
    // Held and judged as every log is (LogWriter): nothing is appended through a link.
    const SafeFolder::Opened folder = SafeFolder::open(SafeFolder::folderOf(path), SafeFolder::Missing::create);
    SafeFolder::OpenedFile opened;
    if (folder.folder)
        opened = folder.folder->openFile(SafeFolder::nameOf(path));
    // Without a folder the file was never tried, so the folder's error is the one to report.
    QString error = folder.folder ? opened.error : folder.error;
    if (!opened.file || !opened.file->append(line, &error))
        Console::print("Failed to write crash line to startup_log.txt: " + error);
}

QString StartupLog::_format(const QString& message)
{
    return '[' + Clock::current().now().toLocal().toIsoString() + "] " + message + '\n';
}

namespace {
QString& startupLogFolder()
{
    // Built on first use, so no order of static initialisation between source files matters.
    static QString folder;
    return folder;
}
} // namespace

void StartupLog::setFolder(const QString& folder)
{
    startupLogFolder() = folder;
}

QString StartupLog::_file()
{
    const QString name = QStringLiteral("startup_log.txt");
    const QString& folder = startupLogFolder();
    return folder.isEmpty() ? name : QDir(folder).filePath(name);
}
