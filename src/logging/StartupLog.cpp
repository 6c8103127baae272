#include "logging/StartupLog.h"

#include "base/Async.h"
#include "base/Clock.h"
#include "base/Console.h"
#include "logging/LogWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

void StartupLog::write(const QString& message)
{
    Async::fireAndForget(LogWriter::append(_file(), _format(message)));
}

void StartupLog::writeCrashSync(const QString& message)
{
    QFile file(_file());
    const QByteArray line = _format(message).toUtf8();
    if (const QFileInfo info(file.fileName()); info.isSymLink() || info.isJunction()) {
        Console::print("Failed to write crash line to startup_log.txt: a link stands in its place");
        return;
    }
    if (!file.open(QIODevice::Append | QIODevice::Unbuffered) || file.write(line) != line.size()) {
        Console::print("Failed to write crash line to startup_log.txt: " + file.errorString());
        return;
    }
    file.close();
}

QString StartupLog::_format(const QString& message)
{
    return '[' + Clock::current().now().toLocal().toIsoString() + "] " + message + '\n';
}

namespace {
QString& startupLogFolder()
{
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
