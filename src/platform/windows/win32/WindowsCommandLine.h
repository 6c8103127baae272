#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace win32 {

// The command line a program is started with on Windows, built from an argument list so that
// the program reads back exactly those arguments: the C runtime and CommandLineToArgvW split
// the one text of the command line by quotes and backslashes, and a quote or a blank inside an
// argument would otherwise split it or join it with the next.
class WindowsCommandLine
{
public:
    // The longest command line CreateProcessW takes: 32,767 characters with the closing null.
    static constexpr std::size_t maxLength = 32766;

    // The program as the first word (quoted, native separators) followed by each argument.
    // For netsh, an argument of the form key="value" is written as it stands, the form that
    // netsh reads (name="Quorvia"). Nothing, with why, for a program the system would start
    // through the command shell (a batch file), for a text that no command line can carry and
    // for a line longer than maxLength.
    static std::optional<std::wstring> build(const std::wstring& program, const std::vector<std::wstring>& args,
                                             std::wstring* why = nullptr);

    // One argument as the C runtime and CommandLineToArgvW read it back unchanged.
    static std::wstring quoted(const std::wstring& argument);

    // key="value" with a plain key and a value without quotes that does not end in a backslash:
    // written as it stands it is still read as exactly one argument (key=value).
    static bool isQuotedAssignment(const std::wstring& argument);

    // True for a batch file, which CreateProcess hands to the command shell whatever the
    // arguments contain.
    static bool runsThroughShell(const std::wstring& program);
};

} // namespace win32
