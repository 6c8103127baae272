#include "CommandWords.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace {
const std::regex cmdlets(
    "(^|[^a-z0-9_-])(remove-item|move-item|copy-item|new-item|rename-item|set-content|add-content|clear-content|out-file|"
    "tee-object|set-acl|expand-archive|compress-archive|export-csv|export-clixml|start-transcript)([^a-z0-9_-]|$)");
const std::regex dotnetActs("\\[(system\\.)?io\\.(file|directory|fileinfo|directoryinfo)\\]::(delete|move|copy|replace|create|"
                            "createtext|createdirectory|createsymboliclink|openwrite|writeall[a-z]*|appendall[a-z]*|"
                            "appendtext|setattributes|setaccesscontrol|encrypt|decrypt)");
// An open of .NET's that creates, empties, appends or writes (a read-only open is a read).
const std::regex dotnetOpen("\\[(system\\.)?io\\.file\\]::open[ \\t]*\\([^)]*'(create|createnew|openorcreate|truncate|append|"
                            "write|readwrite)'");
const std::regex commandStart("(^|[&|;({]|/c|/k|-command)[ \\t]*@?(del|erase|rd|rmdir|md|mkdir|move|copy|xcopy|robocopy|ren|"
                              "rename|rm|mv|cp|ri|mi|cpi|ni|mklink|icacls|takeown|attrib|cacls)"
                              "([ \\t;&|)}]|$)");
} // namespace

std::vector<CommandWords::Act> CommandWords::actsIn(const std::string& original)
{
    std::string text = original;
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    std::vector<Act> acts;
    std::smatch found;
    if (std::regex_search(text, found, cmdlets))
        acts.push_back({found[2].str(), "PowerShell " + found[2].str() + " in a command text"});
    if (std::regex_search(text, found, dotnetActs))
        acts.push_back({"io." + found[2].str() + "::" + found[3].str(), "PowerShell " + found[0].str() + " in a command text"});
    if (std::regex_search(text, found, dotnetOpen))
        acts.push_back({"io.file::open", "PowerShell .NET open for '" + found[2].str() + "' in a command text"});
    if (std::regex_search(text, found, commandStart))
        acts.push_back({found[2].str(), "command '" + found[2].str() + "' in a command text"});
    return acts;
}
