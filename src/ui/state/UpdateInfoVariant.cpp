/*
 * Converts an update to a string-keyed map and back. Both directions must use the same keys, since
 * a missing one reads back silently as an empty string or false.
 */
#include "ui/state/UpdateInfoVariant.h"

QVariantMap UpdateInfoVariant::toVariant(const UpdateInfo& info)
{
    QVariantMap value;
    value.insert("currentVersion", info.currentVersion);
    value.insert("latestVersion", info.latestVersion);
    value.insert("updateAvailable", info.updateAvailable);
    value.insert("forceUpdate", info.forceUpdate);
    value.insert("updateUrl", info.updateUrl);
    value.insert("changelog", info.changelog);
    value.insert("releaseDate", info.releaseDate);
    // An absent size still gets its key, holding an invalid QVariant.
    value.insert("fileSize", info.fileSize ? QVariant(*info.fileSize) : QVariant());
    return value;
}

UpdateInfo UpdateInfoVariant::fromVariant(const QVariantMap& value)
{
    UpdateInfo info;
    info.currentVersion = value.value("currentVersion").toString();
    info.latestVersion = value.value("latestVersion").toString();
    info.updateAvailable = value.value("updateAvailable").toBool();
    info.forceUpdate = value.value("forceUpdate").toBool();
    info.updateUrl = value.value("updateUrl").toString();
    info.changelog = value.value("changelog").toString();
    info.releaseDate = value.value("releaseDate").toString();
    // Without this check an absent size would come back as an empty string instead of an unset
    // optional.
    const QVariant size = value.value("fileSize");
    if (size.isValid() && !size.isNull())
        info.fileSize = size.toString();
    return info;
}
