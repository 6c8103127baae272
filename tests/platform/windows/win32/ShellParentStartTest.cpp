#include "platform/windows/win32/ShellParentStart.h"
#include "platform/windows/win32/UniqueHandle.h"
#include "platform/windows/win32/WindowsCommandLine.h"
#include "support/win32/ChildProcess.h"
#include "support/win32/TempFolder.h"
#include "support/win32/Win32Test.h"

#include <windows.h>

#include <tlhelp32.h>

#include <string>
#include <vector>

using win32::ShellParentStart;
using win32test::TempFolder;

namespace {

// The desktop's stand-in: runs until it is ended (at most half a minute).
int shellParentSleeper(const std::vector<std::wstring>&)
{
    Sleep(30000);
    return 0;
}
W32_CHILD_ROLE(shellParentSleeper, shellParentSleeper);

// Writes the id of its parent process into the file, as the system recorded it at creation.
int shellParentReporter(const std::vector<std::wstring>& arguments)
{
    const win32::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.isValid())
        return 3;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        if (entry.th32ProcessID == GetCurrentProcessId())
            return TempFolder::writeFile(arguments.at(0), std::to_string(entry.th32ParentProcessID) + "\n") ? 0 : 4;
    return 5;
}
W32_CHILD_ROLE(shellParentReporter, shellParentReporter);

std::wstring reporterLine(const std::wstring& file)
{
    return win32::WindowsCommandLine::build(win32test::ownProgramPath(), {L"--role", L"shellParentReporter", file})
        .value_or(std::wstring());
}

// The file's text once the child wrote it whole, else empty.
std::string waitForLine(const std::wstring& file)
{
    for (int pass = 0; pass < 500; ++pass) {
        const std::string text = TempFolder::readFile(file);
        if (text.size() > 1 && text.back() == '\n')
            return text.substr(0, text.size() - 1);
        Sleep(20);
    }
    return {};
}

} // namespace

// The started process is the given parent's child, not the starter's: it takes the parent's
// token and job rather than those of the elevated client.
W32_TEST(ShellParentStartTest, theProcessIsTheGivenParentsChild)
{
    TempFolder folder;
    std::uint32_t parentId = 0;
    const win32::UniqueHandle parent = win32test::startRole(L"shellParentSleeper", {}, &parentId);
    W32_VERIFY(parent.isValid());
    const std::wstring report = folder.file(L"parent.txt");
    std::uint32_t childId = 0;
    const win32::SystemResult started =
        ShellParentStart::startUnder(parentId, win32test::ownProgramPath(), reporterLine(report), folder.path(), &childId);
    W32_VERIFY2(started.ok(), win32test::utf8(started.error));
    W32_VERIFY(childId != 0);
    const std::string reported = waitForLine(report);
    TerminateProcess(parent.get(), 0);
    W32_COMPARE(reported, std::to_string(parentId));
    W32_VERIFY(reported != std::to_string(GetCurrentProcessId()));
}
