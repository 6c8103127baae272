#pragma once

#include <cstdint>
#include <string>

namespace win32test {

struct ChildResult
{
    bool started = false;
    std::uint32_t startError = 0;
    bool timedOut = false;
    std::uint32_t exitCode = 0;
    std::uint32_t processId = 0;
    std::string output; // standard output and standard error, as the child wrote them
};

// Starts commandLine as QProcess does on Windows (no application name: the system reads the
// program from the command line), collects its output and waits at most timeoutMs for its end;
// a child still running then is ended.
ChildResult runChild(const std::wstring& commandLine, std::uint32_t timeoutMs = 20000);

// The test program itself and the helpers built beside it.
std::wstring ownProgramPath();
std::wstring besideTheTests(const std::wstring& relativePath);

} // namespace win32test
