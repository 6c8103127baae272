#pragma once

#include "platform/FileLookup.h"

// FileLookup on the local file system.
class LocalFileLookup final : public FileLookup
{
public:
    bool isFile(const QString& path) const override;
    QStringList subfolders(const QString& folder) const override;
};
