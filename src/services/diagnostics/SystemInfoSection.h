#pragma once

#include <QStringList>

// The computer: processors, locale and the environment variables support asks about.
class SystemInfoSection
{
public:
    static QStringList lines();
};
