#include "SandboxTripwire.h"

#include "platform/windows/SystemToolPath.h"

#include <QDir>
#include <QFile>

namespace {
QString tripwireScript(const QString& record)
{
    // Within single quotes a shell takes everything literally but the quote itself, so each quote
    // is closed, escaped and reopened: it's becomes it'\''s.
    QString quoted = record;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QStringLiteral("#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '%1'\nexit 1\n").arg(quoted);
}
} // namespace

bool SandboxTripwire::arm(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return false;
    _record = QDir(folder).filePath(QStringLiteral("real-starts.txt"));
    const QByteArray script = tripwireScript(_record).toUtf8();
    for (const QString& tool : SystemToolPath::knownTools()) {
        for (const QString& name : {tool, tool + QStringLiteral(".exe")}) {
            QFile file(QDir(folder).filePath(name));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(script) != script.size())
                return false;
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }
    const QByteArray path = qgetenv("PATH");
    // With no earlier PATH the colon is left out, because an empty entry would mean the current
    // directory.
    qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(folder)) + (path.isEmpty() ? QByteArray() : ":" + path));
    return true;
}

QStringList SandboxTripwire::realStarts() const
{
    QFile file(_record);
    // The scripts create the record on their first start, so a file that cannot be opened reads as
    // no starts.
    if (_record.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines;
}
