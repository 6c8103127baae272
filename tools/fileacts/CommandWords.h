#pragma once

#include "ActKind.h"

#include <string>
#include <vector>

// The words of PowerShell and cmd that change, write or start files, found in the text of a
// command: the cmdlets, .NET file calls, redirections and tool verbs wherever they stand, the
// short commands and aliases only where a command starts (a text's start, a line break, a
// separator, a block, "/c" or "-Command", a quote after them), so that a log line saying
// "cannot copy" is not taken for one.
class CommandWords
{
public:
    struct Act
    {
        std::string word; // lowercased, as an allow entry names it: "remove-item", "del", "io.file::delete"
        std::string what;
        ActKind kind = ActKind::write;
    };

    static std::vector<Act> actsIn(const std::string& text);
};
