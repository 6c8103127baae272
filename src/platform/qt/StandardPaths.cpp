/*
 * Works out each folder when asked, from Qt and UserDataFolder, and keeps none of them. Logs share
 * the application support folder, and assets are looked up beside the executable, so they do not
 * depend on the working directory. The methods here only compose paths and create no folder
 * themselves.
 */
#include "platform/qt/StandardPaths.h"

#include "platform/qt/UserDataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

QString StandardPaths::applicationSupportDir() const
{
    return UserDataFolder::path() + "/Quorvia/Quorvia";
}

QString StandardPaths::documentsDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString StandardPaths::downloadsDir() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString StandardPaths::temporaryDir() const
{
    return QDir::tempPath();
}

QString StandardPaths::programDir() const
{
    return QCoreApplication::applicationDirPath();
}

QString StandardPaths::assetsDir() const
{
    return programDir() + "/assets";
}

QString StandardPaths::logDir() const
{
    return applicationSupportDir();
}

QString StandardPaths::userProfileDir() const
{
    // %USERPROFILE% on Windows, the home folder elsewhere.
    return QDir::homePath();
}
