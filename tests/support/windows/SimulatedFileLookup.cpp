/*
 * Answers file and folder questions from the simulated machine's flat list of file paths. Both
 * queries lock the host first and find nothing once it is gone. They bring both sides of a
 * comparison into the same form with windowsForm(), so slashes and trailing separators make no
 * difference.
 */
#include "support/windows/SimulatedFileLookup.h"

#include "support/windows/SimulatedWindows.h"

namespace {

QString windowsForm(QString path)
{
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // A drive root loses its separator too ("C:\" becomes "C:"); subfolders() adds one again.
    while (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    return path;
}

} // namespace

bool SimulatedFileLookup::isFile(const QString& path) const
{
    const std::shared_ptr<SimulatedWindows> host = _host.lock();
    if (!host)
        return false;
    const QString wanted = windowsForm(path);
    for (const QString& file : host->files())
        if (windowsForm(file).compare(wanted, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QStringList SimulatedFileLookup::subfolders(const QString& folder) const
{
    const std::shared_ptr<SimulatedWindows> host = _host.lock();
    QStringList found;
    if (!host)
        return found;
    // The closing separator keeps "C:\Tools2\a.exe" from counting as below "C:\Tools".
    const QString parent = windowsForm(folder) + QLatin1Char('\\');
    for (const QString& file : host->files()) {
        const QString path = windowsForm(file);
        if (!path.startsWith(parent, Qt::CaseInsensitive))
            continue;
        const QString below = path.mid(parent.size());
        const qsizetype separator = below.indexOf(QLatin1Char('\\'));
        if (separator <= 0)
            continue; // a file of the folder itself
        // For the parent "C:\Tools\" and the file "C:\Tools\bin\x\a.exe", the first separator
        // below is at 3, which gives "C:\Tools\bin"; deeper folders are not listed.
        const QString subfolder = parent + below.left(separator);
        if (!found.contains(subfolder, Qt::CaseInsensitive))
            found << subfolder;
    }
    std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return found;
}
