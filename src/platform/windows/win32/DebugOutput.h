#pragma once

#include <string>

namespace win32 {

// The debugger output (OutputDebugStringW): what a developer sees in a debugger or a viewer of
// debug messages, without a console or a log file.
class DebugOutput
{
public:
    // Writes line followed by a line feed.
    static void write(const std::wstring& line);
};

} // namespace win32
