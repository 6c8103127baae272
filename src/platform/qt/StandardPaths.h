/*
 * Declares the real Paths implementation, which adds no state of its own: every answer is worked
 * out at the call.
 */
#pragma once

#include "platform/Paths.h"

// The user's real folders (QStandardPaths); application support is %APPDATA%\Quorvia\Quorvia.
class StandardPaths final : public Paths
{
public:
    QString applicationSupportDir() const override;
    QString documentsDir() const override;
    QString downloadsDir() const override;
    QString temporaryDir() const override;
    QString programDir() const override;
    QString assetsDir() const override;
    // The same folder as applicationSupportDir().
    QString logDir() const override;
    QString userProfileDir() const override;
};
