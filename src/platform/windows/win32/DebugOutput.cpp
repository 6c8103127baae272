/*
 * Sends one line to the debugger output, adding the line feed.
 */
#include "platform/windows/win32/DebugOutput.h"

#include <windows.h>

namespace win32 {

void DebugOutput::write(const std::wstring& line)
{
    const std::wstring text = line + L"\n";
    OutputDebugStringW(text.c_str());
}

} // namespace win32
