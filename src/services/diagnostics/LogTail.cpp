#include "services/diagnostics/LogTail.h"

#include "base/SafeFolder.h"

#include <QStringList>
#include <stdexcept>

namespace LogTail {

QString read(const QString& path)
{
    // Judged and read on one handle opened without waiting: the logs' folders are the user's,
    // so a FIFO, a device or a link may stand at a log's name by the time the report reads it.
    const SafeFolder::Read file = SafeFolder::readFileAt(path, maximumBytes);
    if (file.tooLarge)
        throw std::runtime_error(QStringLiteral("the file is larger than %1 bytes").arg(maximumBytes).toStdString());
    if (!file.bytes)
        throw std::runtime_error(file.error.toStdString());
    const QStringList pieces = QString::fromUtf8(*file.bytes).split('\n');
    return pieces.mid(qMax(0, int(pieces.size()) - lineLimit)).join('\n');
}

} // namespace LogTail
