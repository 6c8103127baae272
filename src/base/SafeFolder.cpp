#include "base/SafeFolder.h"

#include "base/SafeFile.h"

#include <QDir>

namespace {
QString& profileFolderSetting()
{
    static QString folder;
    return folder;
}
} // namespace

void SafeFolder::setProfileFolder(const QString& folder)
{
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

void SafeFolder::makeParentsOutside(const QString& anchor, const QString& target, Missing missing)
{
    const bool below = !anchor.isEmpty() && (target == anchor || target.startsWith(anchor + '/'));
    if (missing == Missing::create && !below)
        QDir().mkpath(folderOf(target));
}

QString SafeFolder::folderOf(const QString& path)
{
    const QString cleaned = QDir::cleanPath(QDir::fromNativeSeparators(path));
    const qsizetype cut = cleaned.lastIndexOf('/');
    if (cut < 0)
        return QDir::currentPath();
    return cut == 0 ? QStringLiteral("/") : cleaned.left(cut);
}

QString SafeFolder::nameOf(const QString& path)
{
    const QString cleaned = QDir::cleanPath(QDir::fromNativeSeparators(path));
    return cleaned.mid(cleaned.lastIndexOf('/') + 1);
}
