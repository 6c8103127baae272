/*
 * Reads the allow entries from a text file, matches findings against them and reports entries that
 * are too wide or unneeded. covers records in each matching entry the strongest act it was needed
 * for, and stale judges by those marks, so it is meaningful only once every finding has gone
 * through covers.
 */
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

bool onLadder(ActKind kind)
{
    return kind == ActKind::look || kind == ActKind::read || kind == ActKind::write;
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
    // Exactly four fields, none containing a bar, with at least one space on both sides of each
    // bar.
    const std::regex entry(R"(^([^|]*[^ |]) +\| +([^|]*[^ |]) +\| +([a-z]+) +\| +([^|]*[^ |])$)");
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#')
            continue;
        std::smatch parts;
        // A line of the wrong shape and an unknown kind both end as nullopt and share one error.
        const std::optional<ActKind> kind = std::regex_match(text, parts, entry) ? ActKinds::parse(parts[3].str()) : std::nullopt;
        if (!kind) {
            errors.push_back(path + ":" + std::to_string(number) + ": \"" + text
                             + "\" is not \"<file> | <function> | <look|read|write|load|start> | <reason>\"");
            continue;
        }
        list._entries.push_back({parts[1].str(), parts[2].str(), *kind, number});
    }
    return list;
}

bool AllowList::covers(const Finding& finding)
{
    bool covered = false;
    // Goes on after a match, so duplicate entries are all marked used.
    for (Entry& entry : _entries) {
        if (entry.file == finding.file && entry.function == finding.function && ActKinds::covers(entry.kind, finding.kind)) {
            // The first act replaces the default look; later ones only raise it. A read after a
            // look gives read, while a look after a read changes nothing.
            if (!entry.used || (onLadder(finding.kind) && ActKinds::covers(finding.kind, entry.strongestUse)))
                entry.strongestUse = finding.kind;
            entry.used = true;
            covered = true;
        }
    }
    return covered;
}

std::string AllowList::weakerEntryFor(const Finding& finding) const
{
    // Names the first such entry in file order and does not check whether another one covers the
    // finding.
    for (const Entry& entry : _entries) {
        if (entry.file == finding.file && entry.function == finding.function && !ActKinds::covers(entry.kind, finding.kind))
            return _path + ":" + std::to_string(entry.line) + " allows only a " + ActKinds::nameOf(entry.kind);
    }
    return {};
}

std::vector<AllowList::Entry> AllowList::stale() const
{
    std::vector<Entry> found;
    for (const Entry& entry : _entries) {
        // A write entry that met only reads has strongestUse read, so it is listed although it was
        // used.
        if (!entry.used || entry.strongestUse != entry.kind)
            found.push_back(entry);
    }
    return found;
}

std::string AllowList::describe(const Entry& entry) const
{
    std::string text = _path + ":" + std::to_string(entry.line) + ": " + entry.file + " | " + entry.function + " | "
        + ActKinds::nameOf(entry.kind);
    if (entry.used)
        text += " (the file only does a " + ActKinds::nameOf(entry.strongestUse) + ": allow that)";
    return text;
}
