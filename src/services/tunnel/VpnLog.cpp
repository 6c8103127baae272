/*
 * Stamps a message and sends it to the console first, then queues the same line for the log files.
 */
#include "services/tunnel/VpnLog.h"

#include "base/Async.h"
#include "base/Clock.h"
#include "base/Console.h"
#include "logging/LogWriter.h"
#include "platform/Paths.h"

#include <QDir>

VpnLog::VpnLog(std::shared_ptr<Paths> paths) : _paths(std::move(paths)) {}

QString VpnLog::timestamp()
{
    // The ISO form with a blank instead of the "T".
    QString text = Clock::current().now().toIsoString();
    text.replace(QLatin1Char('T'), QLatin1Char(' '));
    // A UTC text loses its "Z"; a local one has none, so indexOf gives -1 and the text stays
    // whole.
    const qsizetype zone = text.indexOf(QLatin1Char('Z'));
    return zone < 0 ? text : text.left(zone);
}

void VpnLog::write(const QString& message)
{
    const QString line = timestamp() + QStringLiteral(": ") + message;
    Console::print(line);
    if (!_paths)
        return;
    const QString documents = _paths->documentsDir();
    // An empty documents folder skips this file alone; the debug log below is still written.
    if (!documents.isEmpty())
        Async::fireAndForget(LogWriter::append(QDir(documents).filePath(QStringLiteral("vpn_log.txt")), line + '\n'));
    Async::fireAndForget(
        LogWriter::append(QDir(_paths->applicationSupportDir()).filePath(QStringLiteral("debug_log.txt")), line + '\n'));
}
