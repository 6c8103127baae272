/*
 * Turns a program and its arguments into one command line, or gives a reason for refusing. build()
 * first lets canCarry() reject what cannot be expressed, then quotes the program, adds each
 * argument through quoted(), and checks the length last, when the quoting has added its
 * characters. The batch file and netsh decisions both rest on fileNameOf(), so they ignore folder,
 * case and trailing dots.
 */
#include "platform/windows/win32/WindowsCommandLine.h"

#include <algorithm>
#include <cwctype>

namespace win32 {

namespace {

bool needsQuotes(const std::wstring& argument)
{
    return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring::npos;
}

bool isKeyCharacter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_'
        || c == L'-';
}

// The file name of program without its folder, lower case, with the trailing dots and blanks
// that Windows drops from a name removed.
std::wstring fileNameOf(const std::wstring& program)
{
    const std::size_t slash = program.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? program : program.substr(slash + 1);
    // Without this "C:\Tools\Run.BAT. ." would not end in ".bat" and would pass the batch file
    // check; here it becomes "run.bat".
    while (!name.empty() && (name.back() == L'.' || name.back() == L' '))
        name.pop_back();
    std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return wchar_t(std::towlower(c)); });
    return name;
}

bool endsWith(const std::wstring& text, const std::wstring& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool isNetsh(const std::wstring& program)
{
    const std::wstring name = fileNameOf(program);
    return name == L"netsh" || name == L"netsh.exe";
}

bool refuse(std::wstring* why, const std::wstring& reason)
{
    if (why)
        *why = reason;
    return false;
}

// Stops at the first obstacle, so why holds one reason. The search set for the program name is
// built with length 2 because a plain literal would end at its null.
bool canCarry(const std::wstring& program, const std::vector<std::wstring>& args, std::wstring* why)
{
    if (program.empty())
        return refuse(why, L"No program to start");
    // A program name is read up to the next quote, so it cannot contain one.
    if (program.find_first_of(std::wstring(L"\"\0", 2)) != std::wstring::npos)
        return refuse(why, L"The program name contains a quote or a null character: " + program);
    if (WindowsCommandLine::runsThroughShell(program))
        return refuse(why, L"A batch file is not started: the system would run it through the command shell");
    for (const std::wstring& argument : args)
        if (argument.find(L'\0') != std::wstring::npos)
            return refuse(why, L"An argument contains a null character, which no command line can carry");
    return true;
}

} // namespace

std::wstring WindowsCommandLine::quoted(const std::wstring& argument)
{
    if (!needsQuotes(argument))
        return argument;
    // Backslashes are literal except right before a quote: there each one is doubled and the
    // quote escaped, and so are those before the closing quote.
    std::wstring text = L"\"";
    // Backslashes are held back as a count, because how many to write depends on the character
    // after the run.
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // For a\"b the run is 1, so three backslashes and the quote are written: two read back
            // as one backslash, the third escapes the quote.
            text.append(2 * backslashes + 1, L'\\');
        } else {
            text.append(backslashes, L'\\');
        }
        backslashes = 0;
        text += c;
    }
    text.append(2 * backslashes, L'\\');
    text += L'"';
    return text;
}

bool WindowsCommandLine::isQuotedAssignment(const std::wstring& argument)
{
    // The first "=" ends the key, and later ones belong to the value. An "=" at the start is
    // refused here because the key test below passes on an empty range.
    const std::size_t equals = argument.find(L'=');
    if (equals == std::wstring::npos || equals == 0)
        return false;
    if (!std::all_of(argument.begin(), argument.begin() + std::ptrdiff_t(equals), isKeyCharacter))
        return false;
    const std::wstring value = argument.substr(equals + 1);
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() < 2 || value.front() != L'"' || value.back() != L'"')
        return false;
    const std::wstring inner = value.substr(1, value.size() - 2);
    // name="My Rule" passes; dir="C:\" does not, since its backslash would escape the closing
    // quote, and build() then sends it through quoted().
    return inner.find(L'"') == std::wstring::npos && (inner.empty() || inner.back() != L'\\');
}

bool WindowsCommandLine::runsThroughShell(const std::wstring& program)
{
    const std::wstring name = fileNameOf(program);
    return endsWith(name, L".bat") || endsWith(name, L".cmd");
}

std::optional<std::wstring> WindowsCommandLine::build(const std::wstring& program,
                                                      const std::vector<std::wstring>& args, std::wstring* why)
{
    if (!canCarry(program, args, why))
        return std::nullopt;
    std::wstring nativeProgram = program;
    std::replace(nativeProgram.begin(), nativeProgram.end(), L'/', L'\\');
    std::wstring line = L"\"" + nativeProgram + L"\"";
    const bool rawAssignments = isNetsh(program);
    for (const std::wstring& argument : args) {
        line += L' ';
        // Through quoted(), name="a b" would come out as "name=\"a b\"", with the inner quotes
        // escaped.
        line += rawAssignments && isQuotedAssignment(argument) ? argument : quoted(argument);
    }
    // CreateProcessW cuts a longer line without failing: the program would start with its last
    // argument shortened.
    if (line.size() > maxLength) {
        refuse(why, L"The command line is " + std::to_wstring(line.size()) + L" characters long; Windows carries at most "
                        + std::to_wstring(maxLength));
        return std::nullopt;
    }
    return line;
}

} // namespace win32
