#include "platform/qt/UserDataFolder.h"

#include <QDir>
#include <QStandardPaths>

QString UserDataFolder::path()
{
    // Roaming, as the settings of earlier versions are; Qt's generic data folder is the local one.
    const QString appData = qEnvironmentVariable("APPDATA");
    if (!appData.isEmpty())
        return QDir::fromNativeSeparators(appData);
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}
