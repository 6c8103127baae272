#include "services/engine/EngineLog.h"

#include "base/Async.h"
#include "base/Clock.h"
#include "base/Console.h"
#include "base/SafeFolder.h"
#include "logging/LogWriter.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "platform/SafeFileSystem.h"

#include <QDir>
#include <QFile>
#include <utility>

EngineLog& EngineLog::current()
{
    static EngineLog* log = new EngineLog(PlatformContext::current().paths); // lives until the process ends
    return *log;
}

EngineLog::EngineLog(std::shared_ptr<Paths> paths) : _paths(std::move(paths)) {}

QString EngineLog::lineFor(const QString& tag, const QString& message)
{
    return Clock::current().now().toIsoString() + ": [" + tag + "] " + message;
}

void EngineLog::engineLine(const QString& message)
{
    const QString line = lineFor(QString::fromLatin1(engineTag), message);
    Console::print(line);
    Async::fireAndForget(appendEngineLine(line));
}

QCoro::Task<void> EngineLog::appendEngineLine(QString line)
{
    co_await appendLine(std::move(line), true);
}

void EngineLog::classLine(const QString& tag, const QString& message)
{
    const QString line = lineFor(tag, message);
    Console::print(line);
    Async::fireAndForget(appendLine(line, false));
}

EngineLog::Log EngineLog::writerFor(QString tag)
{
    return [this, tag = std::move(tag)](const QString& message) { classLine(tag, message); };
}

bool EngineLog::fileKnown()
{
    if (_logDirPath)
        return true;
    const QString documents = _paths ? _paths->documentsDir() : QString();
    if (documents.isEmpty())
        return false;
    _logDirPath = documents;
    return true;
}

QString EngineLog::filePath() const
{
    return QDir(*_logDirPath).filePath("vpn_log.txt");
}

QString EngineLog::oldFilePath() const
{
    return QDir(*_logDirPath).filePath("vpn_log.old.txt");
}

QCoro::Task<void> EngineLog::appendLine(QString line, bool counted)
{
    try {
        // Without a documents folder the line stays on the console only.
        if (!fileKnown())
            co_return;
        const QString file = filePath();
        if (counted)
            ++_logLineCount;
        if (_logRotating) {
            // An append queued now would reopen the file before the rename and follow it
            // into "vpn_log.old.txt"; the line waits and starts the new file after the
            // rotating line.
            _logLinesHeldForRotation << line;
            co_return;
        }
        bool rotate = false;
        if (counted && _logLineCount % rotationLineInterval == 0) {
            const std::optional<qint64> size = SafeFileSystem::fileSize(file);
            rotate = size && *size > rotationBytes;
        }
        if (rotate)
            co_await rotateAndAppend(file, line);
        else
            co_await LogWriter::append(file, line + "\n");
    } catch (...) {
    }
}

QCoro::Task<void> EngineLog::rotateAndAppend(QString file, QString line)
{
    _logRotating = true;
    try {
        // The documents folder is the user's: both names are acted on in the folder held from
        // the profile folder down, never through a link put on the way.
        const QString old = oldFilePath();
        const SafeFolder::Opened folder = SafeFolder::open(SafeFolder::folderOf(file), SafeFolder::Missing::refuse);
        if (folder.folder && SafeFolder::folderOf(old) == folder.folder->path()) {
            if (folder.folder->inspect(SafeFolder::nameOf(old)).kind != SafeFolder::Kind::missing)
                folder.folder->remove(SafeFolder::nameOf(old));
            co_await LogWriter::release(file);
            folder.folder->replace(SafeFolder::nameOf(file), SafeFolder::nameOf(old));
        }
    } catch (...) {
    }
    _logRotating = false;
    QCoro::Task<void> own = LogWriter::append(file, line + "\n");
    for (const QString& held : std::exchange(_logLinesHeldForRotation, {}))
        Async::fireAndForget(LogWriter::append(file, held + "\n"));
    co_await std::move(own);
}
