#include "support/windows/SimulatedProcessIdentities.h"

#include "support/windows/SimulatedWindows.h"

#include <QDir>
#include <QFileInfo>

std::optional<ProcessIdentities::Identity> SimulatedProcessIdentities::identify(qint64 pid) const
{
    const std::shared_ptr<SimulatedWindows> host = _host.lock();
    const SimProcess* process = host && pid > 0 ? host->process(pid) : nullptr;
    if (!process || process->executablePath.isEmpty())
        return std::nullopt;
    return Identity{canonicalPath(process->executablePath), process->startTime, {}};
}

QString SimulatedProcessIdentities::canonicalPath(const QString& path) const
{
    QString resolved = path;
    if (const std::shared_ptr<SimulatedWindows> host = _host.lock()) {
        for (auto it = host->shortNames().cbegin(); it != host->shortNames().cend(); ++it) {
            const QString& shortForm = it.key();
            if (!resolved.startsWith(shortForm, Qt::CaseInsensitive))
                continue;
            const QChar next = resolved.size() > shortForm.size() ? resolved.at(shortForm.size()) : QLatin1Char('\\');
            if (next == QLatin1Char('\\') || next == QLatin1Char('/'))
                resolved = it.value() + resolved.mid(shortForm.size());
        }
    }
    // A path of this machine's own files (the stand-in engines): its links resolved.
    const QString canonical = QFileInfo(resolved).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(resolved) : canonical;
}
