/*
 * Keeps the profile folder setting and splits full paths into folder and name, so that readFileAt
 * can open the folder first and then read one name inside it.
 */
#include "base/SafeFolder.h"

#include "base/SafeFile.h"

#include <QDir>
#include <QRandomGenerator>

namespace {
QString& profileFolderSetting()
{
    static QString folder;
    return folder;
}
} // namespace

void SafeFolder::setProfileFolder(const QString& folder)
{
    // Stored in cleaned form with forward slashes; an empty folder clears the setting.
    profileFolderSetting() = folder.isEmpty() ? QString() : QDir::cleanPath(QDir::fromNativeSeparators(folder));
}

QString SafeFolder::profileFolder()
{
    return profileFolderSetting();
}

SafeFolder::Opened SafeFolder::open(const QString& folder, Missing missing)
{
    return open(profileFolder(), folder, missing);
}

SafeFolder::Read SafeFolder::readFileAt(const QString& path, qint64 maximumBytes)
{
    // Missing::refuse keeps a read from creating folders; the flags copied below tell a missing
    // level from a refused one.
    const Opened folder = open(folderOf(path), Missing::refuse);
    if (!folder.folder) {
        Read read;
        read.error = folder.error;
        read.missing = folder.missing;
        read.refused = folder.refused;
        return read;
    }
    return folder.folder->readFile(nameOf(path), maximumBytes);
}

QString SafeFolder::leftoverNameFor(const QString& name)
{
    return QStringLiteral(".%1.%2.leftover").arg(name).arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

QString SafeFolder::folderOf(const QString& path)
{
    const QString cleaned = QDir::cleanPath(QDir::fromNativeSeparators(path));
    // "/a" gives "/", and a bare "a.txt" gives the current folder.
    const qsizetype cut = cleaned.lastIndexOf('/');
    if (cut < 0)
        return QDir::currentPath();
    return cut == 0 ? QStringLiteral("/") : cleaned.left(cut);
}

QString SafeFolder::nameOf(const QString& path)
{
    const QString cleaned = QDir::cleanPath(QDir::fromNativeSeparators(path));
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole name.
    return cleaned.mid(cleaned.lastIndexOf('/') + 1);
}
