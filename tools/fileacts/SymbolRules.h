#pragma once

#include "ActKind.h"

#include <optional>
#include <string>

// Which symbols an object file may not call outside the file layer: the functions that act on
// a file or folder by its name, or judge one by its name (the first half of an act on what the
// name stood for a moment before). Functions that only work on the text of a path
// (QDir::filePath, QFileInfo::fileName, QDir::cleanPath, std::filesystem::path) are no acts, and
// neither are those that act on a handle already open (QFile::open(FILE*, ...), fstat).
class SymbolRules
{
public:
    enum class System { host, mingw };

    struct Act
    {
        std::string function; // as an allow entry names it: "QFile::open", "unlink", "CreateFileW"
        std::string what;
        ActKind kind = ActKind::write;
        // The kind is the open's mode at the call (OpenModes), a write when it cannot be read there.
        bool judgedAtCall = false;
    };

    // symbol: demangled (nm -C), an import's "__imp_" prefix included or not.
    static std::optional<Act> actOf(const std::string& symbol, System system);
};
