/*
 * Derives a whole folder set from one root by joining strings, without touching the disk.
 */
#include "platform/Paths.h"

FixedPaths::Folders FixedPaths::under(const QString& root)
{
    Folders f;
    f.applicationSupport = root + "/AppData/Roaming/Quorvia/Quorvia";
    f.documents = root + "/Documents";
    f.downloads = root + "/Downloads";
    f.temporary = root + "/Temp";
    f.program = root + "/Program";
    f.assets = root + "/Program/assets";
    // Copies the value set above, so applicationSupport must be assigned first.
    f.logs = f.applicationSupport;
    f.profile = root;
    return f;
}
