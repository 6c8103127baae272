/*
 * Gives Qt's writable generic data location, empty when Qt finds none.
 */
#include "platform/qt/UserDataFolder.h"

#include <QStandardPaths>

QString UserDataFolder::path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}
