/*
 * Reads a source as plain text, finds the calls of an open function that span a given line and
 * judges read, write or look from how their arguments are spelled. kindAt leads the way:
 * spellingsOf gives the names to search for, callsOf cuts the calls out of the text that codeOf
 * has prepared, and kindOf picks the judge for the function. What the judges do not recognise
 * comes out as a write, so a new flag or function has to be listed before it can count as less.
 * Sources are read once and kept in _code.
 */
#include "OpenModes.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {
bool isWordChar(char c)
{
    // isalnum is undefined for negative values, which a plain char can hold for bytes above 127;
    // hence the cast.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    // For blank text, substr would throw on npos.
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The operands of an argument joined by "|", each trimmed, without a cast to the flags' type.
std::vector<std::string> flagsOf(const std::string& argument)
{
    std::vector<std::string> flags;
    std::string text = argument;
    std::smatch cast;
    // The cast has to enclose the whole argument: "QIODevice::OpenMode(QIODevice::ReadOnly |
    // QIODevice::Text)" gives the two flags inside it. An empty argument gives no flags.
    if (std::regex_match(text, cast, std::regex(R"(\s*(QIODevice(Base)?::OpenMode|QFlags<[^>]*>)\s*\((.*)\)\s*)")))
        text = cast[3].str();
    std::istringstream in(text);
    for (std::string flag; std::getline(in, flag, '|');)
        flags.push_back(trimmed(flag));
    return flags;
}

bool allIn(const std::vector<std::string>& flags, const std::regex& allowed)
{
    // all_of holds for an empty list, so without the first check an argument with no flags would
    // pass as allowed.
    return !flags.empty() && std::all_of(flags.begin(), flags.end(), [&](const std::string& flag) { return std::regex_match(flag, allowed); });
}

bool anyIs(const std::vector<std::string>& flags, const std::regex& wanted)
{
    return std::any_of(flags.begin(), flags.end(), [&](const std::string& flag) { return std::regex_match(flag, wanted); });
}

const std::regex qtReadFlags(R"(((QIODevice|QIODeviceBase|QFile|QFileDevice)::)?(ReadOnly|Text|Unbuffered|ExistingOnly))");
const std::regex qtReadOnly(R"(((QIODevice|QIODeviceBase|QFile|QFileDevice)::)?ReadOnly)");

ActKind qtOpen(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return ActKind::write;
    const std::vector<std::string> flags = flagsOf(arguments[0]);
    // ReadOnly itself has to be there: "QIODevice::Text" alone passes the first test but names no
    // access, and stays a write. One flag outside the list, such as WriteOnly, has the same
    // effect.
    return allIn(flags, qtReadFlags) && anyIs(flags, qtReadOnly) ? ActKind::read : ActKind::write;
}

ActKind cOpen(const std::vector<std::string>& arguments, std::size_t modeAt)
{
    if (arguments.size() <= modeAt)
        return ActKind::write;
    // The argument has to be the literal and nothing else. "rb" matches; "r+", which can also
    // write, does not, nor does a condition that chooses between two modes.
    static const std::regex readMode(R"((L|u8|u)?"r[bte]*")");
    return std::regex_match(arguments[modeAt], readMode) ? ActKind::read : ActKind::write;
}

ActKind posixOpen(const std::vector<std::string>& arguments, std::size_t flagsAt)
{
    if (arguments.size() <= flagsAt)
        return ActKind::write;
    // O_RDONLY need not be among the flags, as it is 0 on Linux and O_CLOEXEC alone opens for
    // reading too. O_CREAT, O_TRUNC and O_WRONLY are left out, so "O_RDONLY | O_CREAT" is a write.
    static const std::regex readFlags(
        "_?O_(RDONLY|CLOEXEC|NOFOLLOW|NOCTTY|NONBLOCK|DIRECTORY|PATH|LARGEFILE|NOATIME|BINARY|TEXT|NOINHERIT|SEQUENTIAL|RANDOM)");
    return allIn(flagsOf(arguments[flagsAt]), readFlags) ? ActKind::read : ActKind::write;
}

// CreateFile's access and disposition: a read of what exists, or only a look at it.
ActKind createFile(const std::vector<std::string>& arguments, std::size_t dispositionAt)
{
    // A disposition such as CREATE_ALWAYS can make or empty the file whatever the access says, so
    // it is checked first. The size check also covers arguments[1] below, since both callers pass
    // 3 or more.
    if (arguments.size() <= dispositionAt || trimmed(arguments[dispositionAt]) != "OPEN_EXISTING")
        return ActKind::write;
    const std::vector<std::string> access = flagsOf(arguments[1]);
    static const std::regex looks("0|FILE_READ_ATTRIBUTES|FILE_READ_EA|READ_CONTROL|SYNCHRONIZE");
    static const std::regex reads("0|FILE_READ_ATTRIBUTES|FILE_READ_EA|READ_CONTROL|SYNCHRONIZE|GENERIC_READ|FILE_READ_DATA|"
                                  "FILE_LIST_DIRECTORY|FILE_GENERIC_READ|FILE_TRAVERSE");
    // The looks are part of the reads as well, so they must be tried first: "0" is a look, while
    // "FILE_READ_ATTRIBUTES | GENERIC_READ" fails here and is a read.
    if (allIn(access, looks))
        return ActKind::look;
    return allIn(access, reads) ? ActKind::read : ActKind::write;
}

// The kind of one call of function with its arguments.
ActKind kindOf(const std::string& function, const std::vector<std::string>& arguments)
{
    if (function == "QFile::open")
        return qtOpen(arguments);
    // The numbers passed on below are the position of the mode or flags, counted from 0:
    // fopen(name, mode) has it at 1, fopen_s(file, name, mode) at 2, openat(folder, name, flags)
    // at 2.
    static const std::set<std::string> fopens = {"fopen", "fopen64", "freopen", "freopen64", "_wfopen", "_wfreopen", "_fsopen", "_wfsopen"};
    if (fopens.count(function))
        return cOpen(arguments, 1);
    if (function == "fopen_s" || function == "_wfopen_s")
        return cOpen(arguments, 2);
    static const std::set<std::string> opens = {"open", "open64", "__open_2", "__open64_2", "_open", "_wopen"};
    if (opens.count(function))
        return posixOpen(arguments, 1);
    static const std::set<std::string> openats = {"openat", "openat64", "__openat_2", "__openat64_2"};
    if (openats.count(function))
        return posixOpen(arguments, 2);
    static const std::set<std::string> createFiles = {"CreateFileA", "CreateFileW", "CreateFileFromAppW", "CreateFileTransactedA", "CreateFileTransactedW"};
    if (createFiles.count(function))
        return createFile(arguments, 4);
    // CreateFile2 takes no security attributes before the disposition, which therefore stands one
    // place earlier than in CreateFileW.
    if (function == "CreateFile2" || function == "CreateFile2FromAppW")
        return createFile(arguments, 3);
    return ActKind::write;
}

// The name a call spells: "open" for "QFile::open", "__open_2" is what "open" compiles to.
std::vector<std::string> spellingsOf(const std::string& function)
{
    const std::string name = function.substr(function.rfind(':') == std::string::npos ? 0 : function.rfind(':') + 1);
    // Takes what stands between the leading "__" and the next underscore: "__open_2" gives "open"
    // and "__openat64_2" gives "openat64".
    if (name.rfind("__open", 0) == 0 || name.rfind("__openat", 0) == 0)
        return {name.substr(2, name.find('_', 2) - 2)};
    // With large file support, a source that says "open" can refer to the symbol "open64", so both
    // names are searched for.
    if (name.ends_with("64") && (name.rfind("open", 0) == 0 || name.rfind("fopen", 0) == 0 || name.rfind("freopen", 0) == 0))
        return {name, name.substr(0, name.size() - 2)};
    return {name};
}
} // namespace

const OpenModes::Code& OpenModes::codeOf(const std::string& file)
{
    if (const auto known = _code.find(file); known != _code.end())
        return known->second;
    // An absolute file, as a line table names it, replaces _sources in this join. A file that
    // cannot be read gives an empty text, in which no call is found, and so a write.
    std::ifstream in(_sources / file, std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    Code code{read.str(), {}};
    std::string& text = code.text;
    // One mark per character of text. Blanking below replaces characters in place, so positions in
    // both stay equal and line numbers can still be counted.
    code.literal.assign(text.size(), false);
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, 2, "//") == 0) {
            for (; at < text.size() && text[at] != '\n'; ++at)
                text[at] = ' ';
        } else if (text.compare(at, 2, "/*") == 0) {
            // A block comment without an end reaches to the end of the text.
            const std::size_t end = std::min(text.size(), text.find("*/", at + 2) == std::string::npos ? text.size() : text.find("*/", at + 2) + 2);
            for (; at < end; ++at)
                text[at] = text[at] == '\n' ? '\n' : ' ';
        } else if (text[at] == '"' || text[at] == '\'') {
            const char quote = text[at];
            code.literal[at++] = true;
            // A line break ends the literal too, so a lone quote, such as an apostrophe in an
            // #error line, cannot swallow the lines after it.
            for (; at < text.size() && text[at] != quote && text[at] != '\n'; ++at) {
                code.literal[at] = true;
                // The character after a backslash is passed over along with it, so the inner quote
                // of "a\"b" does not end the literal.
                if (text[at] == '\\' && at + 1 < text.size())
                    code.literal[++at] = true;
            }
            if (at < text.size())
                code.literal[at++] = true;
        } else {
            ++at;
        }
    }
    return _code.emplace(file, std::move(code)).first->second;
}

std::vector<OpenModes::Call> OpenModes::callsOf(const std::string& file, const std::string& name)
{
    const Code& code = codeOf(file);
    const std::string& text = code.text;
    std::vector<Call> calls;
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const std::size_t after = at + name.size();
        // The neighbours must not be word characters: a search for "open" passes over "reopen("
        // and "open64(".
        if (code.literal[at] || (at > 0 && isWordChar(text[at - 1])) || (after < text.size() && isWordChar(text[after])))
            continue;
        std::size_t open = after;
        while (open < text.size() && std::isspace(static_cast<unsigned char>(text[open])))
            ++open;
        if (open >= text.size() || text[open] != '(')
            continue;
        Call call;
        // Also true for "::open(", the global function, since only the two characters before the
        // name are compared.
        call.qualified = at >= 2 && text.compare(at - 2, 2, "::") == 0;
        call.firstLine = 1 + int(std::count(text.begin(), text.begin() + std::ptrdiff_t(at), '\n'));
        std::string argument;
        int depth = 0;
        std::size_t i = open + 1;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (!code.literal[i]) {
                if (c == '(' || c == '[' || c == '{')
                    ++depth;
                else if ((c == ')' || c == ']' || c == '}') && depth-- == 0)
                    break;
                else if (c == ',' && depth == 0) {
                    call.arguments.push_back(trimmed(argument));
                    argument.clear();
                    continue;
                }
            }
            argument += c;
        }
        // "open()" has no arguments, but what follows a comma counts even when it is blank, so
        // later positions are not mistaken.
        if (!trimmed(argument).empty() || !call.arguments.empty())
            call.arguments.push_back(trimmed(argument));
        call.lastLine = call.firstLine + int(std::count(text.begin() + std::ptrdiff_t(at), text.begin() + std::ptrdiff_t(std::min(i, text.size())), '\n'));
        calls.push_back(std::move(call));
    }
    return calls;
}

ActKind OpenModes::qtOpensOfFile(const std::string& file)
{
    // The opens of objects (a QFile's "file.open(...)"); another class's "SafeFolder::open" is
    // none of them.
    std::vector<Call> opens = callsOf(file, "open");
    std::erase_if(opens, [](const Call& call) { return call.qualified; });
    // all_of would hold for a file without such opens; that case must be a write, as nothing shows
    // how the name is used.
    const bool allRead = !opens.empty()
        && std::all_of(opens.begin(), opens.end(), [](const Call& call) { return qtOpen(call.arguments) == ActKind::read; });
    return allRead ? ActKind::read : ActKind::write;
}

ActKind OpenModes::kindAt(const std::string& file, int line, const std::string& function)
{
    // The line is that of the constructor or setFileName, which carries no mode, so the opens of
    // the whole file decide.
    if (function == "QFile::QFile" || function == "QFile::setFileName")
        return qtOpensOfFile(file);
    if (line <= 0)
        return ActKind::write;
    // Every call of the function that spans the line: the one the object made is among them.
    bool found = false;
    // The weakest kind is the start and the loop only raises it: read replaces look, write
    // replaces both. A line with fopen(a, "r") and fopen(b, "w") is a write.
    ActKind kind = ActKind::look;
    for (const std::string& spelling : spellingsOf(function)) {
        for (const Call& call : callsOf(file, spelling)) {
            if (call.firstLine > line || call.lastLine < line)
                continue;
            found = true;
            // kindOf knows "QFile::open" by its full name but the C functions by their plain one,
            // so "__open_2" is judged as "open".
            const ActKind judged = kindOf(function.find("::") == std::string::npos ? spelling : function, call.arguments);
            if (judged == ActKind::write || (judged == ActKind::read && kind == ActKind::look))
                kind = judged;
        }
    }
    // Without a call on the line, as when a macro hides it, kind would still be look; found turns
    // that into a write.
    return found ? kind : ActKind::write;
}
