#include "services/diagnostics/LogTail.h"

#include <QFile>
#include <QStringList>
#include <stdexcept>

namespace LogTail {

QString read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    const QStringList pieces = QString::fromUtf8(file.readAll()).split('\n');
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(file.errorString().toStdString());
    return pieces.mid(qMax(0, int(pieces.size()) - lineLimit)).join('\n');
}

} // namespace LogTail
