#pragma once

#include "ActKind.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Whether an open by name reads or writes, judged from the call's arguments in the source: the
// object shows the call and its line, not the mode the call passes. An open is a read only
// where its mode there is spelled out as read-only (QIODevice::ReadOnly, "rb", O_RDONLY,
// GENERIC_READ with OPEN_EXISTING); a mode held in a variable, a macro of our own or anything
// else, and a call whose line is unknown, count as a write.
// A QFile given a name is opened by whatever the code does with it, possibly through a
// reference, which names no symbol: it counts as a read only when every open its file spells
// reads.
class OpenModes
{
public:
    explicit OpenModes(std::filesystem::path sources) : _sources(std::move(sources)) {}

    // The kind of the open function (as SymbolRules names it) at file:line (0: unknown).
    ActKind kindAt(const std::string& file, int line, const std::string& function);

private:
    struct Call
    {
        int firstLine = 0;
        int lastLine = 0;
        std::vector<std::string> arguments;
        bool qualified = false; // "X::name(": a function of a class or namespace, no member's call
    };

    // A source with its comments blanked (line breaks kept) and its literals marked.
    struct Code
    {
        std::string text;
        std::vector<bool> literal;
    };

    const Code& codeOf(const std::string& file);
    // The calls of name in file (a member's call after "." or "->" too) with their arguments.
    std::vector<Call> callsOf(const std::string& file, const std::string& name);
    ActKind qtOpensOfFile(const std::string& file);

    std::filesystem::path _sources;
    std::map<std::string, Code> _code;
};
