#pragma once

#include "services/update/UpdateInfo.h"

#include <QVariantMap>

// An update as the views see it (the update dialog's "updateInfo"), and back.
class UpdateInfoVariant
{
public:
    static QVariantMap toVariant(const UpdateInfo& info);
    static UpdateInfo fromVariant(const QVariantMap& value);
};
