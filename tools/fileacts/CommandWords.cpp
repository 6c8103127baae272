#include "CommandWords.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace {
const std::regex cmdlets(
    "(^|[^a-z0-9_-])(remove-item|move-item|copy-item|new-item|rename-item|set-content|add-content|clear-content|out-file|"
    "tee-object|set-acl|expand-archive|compress-archive|export-csv|export-clixml|start-transcript)([^a-z0-9_-]|$)");
const std::regex startCmdlets("(^|[^a-z0-9_-])(start-process|invoke-item)([^a-z0-9_-]|$)");
const std::regex dotnetActs("\\[(system\\.)?io\\.(file|directory|fileinfo|directoryinfo)\\]::(delete|move|copy|replace|create|"
                            "createtext|createdirectory|createsymboliclink|openwrite|writeall[a-z]*|appendall[a-z]*|"
                            "appendtext|setattributes|setaccesscontrol|encrypt|decrypt)");
// An open of .NET's that creates, empties, appends or writes (a read-only open is a read).
const std::regex dotnetOpen("\\[(system\\.)?io\\.file\\]::open[ \\t]*\\([^)]*'(create|createnew|openorcreate|truncate|append|"
                            "write|readwrite)'");
// .NET's writers, made by name however they are made.
const std::regex dotnetWriters("(\\[(system\\.)?io\\.(streamwriter|binarywriter)\\]::new|new-object[ \\t]+(-typename[ \\t]+)?"
                               "(system\\.)?io\\.(streamwriter|binarywriter))");
const std::regex dotnetStreams("(\\[(system\\.)?io\\.filestream\\]::new|new-object[ \\t]+(-typename[ \\t]+)?(system\\.)?io\\.filestream)"
                               "[^)]*(create|truncate|append|write)");
// A download written to a file by its name.
const std::regex downloadsToFile("(^|[ \\t\\n])-outfile([^a-z0-9_-]|$)|\\.downloadfile[ \\t]*\\(");
// reg's verbs that write a file by its name (export, save) or read one into the registry.
const std::regex regWrites("(^|[^a-z0-9_.-])reg(\\.exe)?[ \\t\"']+(export|save)([^a-z0-9_-]|$)");
const std::regex regReads("(^|[^a-z0-9_.-])reg(\\.exe)?[ \\t\"']+(import|restore|load)([^a-z0-9_-]|$)");
// Output of a command redirected to a file (">", ">>", "2>", "*>"), whose name may follow from
// outside the text, but for the discarding ones ("> nul", "> $null") and the merges of streams
// ("2>&1"): a word where a command starts, what follows it on the command, then the ">" (an
// arrow, "=>" or "->", is none).
const std::regex redirection("(^|\\n|[;&|({]|/c|/k|(^|[ \\t])-c(ommand)?)[ \\t]*[\"']?@?[a-z][a-z0-9_.-]*"
                             "([ \\t]([^;&|\\n<>()]|[1-6*]>&[1-6])*[^;&|\\n<>()=-])?[ \\t]*>>?"
                             "(?=[ \\t]*($|[^ \\t>=&]))(?![ \\t]*(nul([ \\t\"';&|)]|$)|\\$null))");
// Where a command starts: a text's start or line, after a separator or a block's start, "/c",
// "/k", "-c" or "-Command", each maybe followed by a quote that opens the command.
const std::regex commandStart("(^|\\n|[&|;({]|/c|/k|(^|[ \\t])-c(ommand)?)[ \\t]*[\"']?@?(del|erase|rd|rmdir|md|mkdir|move|copy|xcopy|"
                              "robocopy|ren|rename|rm|mv|cp|ri|rni|mi|cpi|ni|sc|ac|clc|mklink|icacls|takeown|attrib|cacls)"
                              "([ \\t\\n;&|)}\"']|$)");
} // namespace

std::vector<CommandWords::Act> CommandWords::actsIn(const std::string& original)
{
    std::string text = original;
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    std::vector<Act> acts;
    std::smatch found;
    if (std::regex_search(text, found, cmdlets))
        acts.push_back({found[2].str(), "PowerShell " + found[2].str() + " in a command text"});
    if (std::regex_search(text, found, startCmdlets))
        acts.push_back({found[2].str(), "PowerShell " + found[2].str() + " in a command text", ActKind::start});
    if (std::regex_search(text, found, dotnetActs))
        acts.push_back({"io." + found[2].str() + "::" + found[3].str(), "PowerShell " + found[0].str() + " in a command text"});
    if (std::regex_search(text, found, dotnetOpen))
        acts.push_back({"io.file::open", "PowerShell .NET open for '" + found[2].str() + "' in a command text"});
    if (std::regex_search(text, found, dotnetWriters))
        acts.push_back({"io.streamwriter", "PowerShell .NET writer made by a name in a command text"});
    if (std::regex_search(text, found, dotnetStreams))
        acts.push_back({"io.filestream", "PowerShell .NET file stream for writing in a command text"});
    if (std::regex_search(text, found, downloadsToFile))
        acts.push_back({"-outfile", "a download written to a file by its name in a command text"});
    if (std::regex_search(text, found, regWrites))
        acts.push_back({"reg-" + found[3].str(), "reg " + found[3].str() + " writes a file by its name in a command text"});
    if (std::regex_search(text, found, regReads))
        acts.push_back({"reg-" + found[3].str(), "reg " + found[3].str() + " reads a file by its name in a command text",
                        ActKind::read});
    if (std::regex_search(text, found, redirection))
        acts.push_back({">", "output redirected to a file by its name in a command text"});
    if (std::regex_search(text, found, commandStart))
        acts.push_back({found[4].str(), "command '" + found[4].str() + "' in a command text"});
    return acts;
}
