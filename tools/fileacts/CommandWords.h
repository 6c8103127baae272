#pragma once

#include <string>
#include <vector>

// The words of PowerShell and cmd that change files, found in the text of a command: the
// cmdlets and .NET file calls wherever they stand, the short commands and aliases only where a
// command starts, so that a log line saying "cannot copy" is not taken for one.
class CommandWords
{
public:
    struct Act
    {
        std::string word; // lowercased, as an allow entry names it: "remove-item", "del", "io.file::delete"
        std::string what;
    };

    static std::vector<Act> actsIn(const std::string& text);
};
