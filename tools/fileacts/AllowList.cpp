#include "AllowList.h"

#include <fstream>
#include <regex>

namespace {
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}
} // namespace

AllowList AllowList::read(const std::string& path, std::vector<std::string>& errors)
{
    AllowList list;
    list._path = path;
    std::ifstream in(path);
    if (!in) {
        errors.push_back(path + ": cannot be read");
        return list;
    }
    const std::regex entry(R"(^([^|]*[^ |]) +\| +([^|]*[^ |]) +\| +([^|]*[^ |])$)");
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#')
            continue;
        std::smatch parts;
        if (!std::regex_match(text, parts, entry)) {
            errors.push_back(path + ":" + std::to_string(number) + ": \"" + text
                             + "\" is not \"<file> | <function> | <reason>\"");
            continue;
        }
        list._entries.push_back({parts[1].str(), parts[2].str(), number});
    }
    return list;
}

bool AllowList::covers(const Finding& finding)
{
    bool covered = false;
    for (Entry& entry : _entries) {
        if (entry.file == finding.file && entry.function == finding.function) {
            entry.used = true;
            covered = true;
        }
    }
    return covered;
}

std::vector<std::string> AllowList::stale() const
{
    std::vector<std::string> found;
    for (const Entry& entry : _entries) {
        if (!entry.used)
            found.push_back(_path + ":" + std::to_string(entry.line) + ": " + entry.file + " | " + entry.function);
    }
    return found;
}
