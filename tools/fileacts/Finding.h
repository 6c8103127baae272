#pragma once

#include "ActKind.h"

#include <string>

// One file act by path the check found: where (a file under the source root, its line when
// known, the object file it was found in), which function or command word, what it does and
// its kind.
struct Finding
{
    std::string file;     // relative to the source root
    int line = 0;         // 0 when unknown
    std::string object;   // the object file, for an act found in one
    std::string function; // what an allow entry names: "QFile::open", "unlink", "remove-item"
    std::string what;     // why it is an act, for the report
    std::string text;     // the line's text or the symbol, for the report
    ActKind kind = ActKind::write;
};
