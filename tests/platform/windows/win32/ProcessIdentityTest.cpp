#include "platform/windows/win32/ProcessIdentity.h"
#include "support/win32/ChildProcess.h"
#include "support/win32/Win32Test.h"

#include <windows.h>

#include <cwctype>
#include <string>

using win32::ProcessIdentity;

namespace {

// A recorded engine: runs until it is ended (at most half a minute, so a failed test leaves nothing).
int processIdentitySleeper(const std::vector<std::wstring>&)
{
    Sleep(30000);
    return 0;
}
W32_CHILD_ROLE(processIdentitySleeper, processIdentitySleeper);

std::wstring lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = wchar_t(std::towlower(c));
    return text;
}

std::uint64_t now()
{
    FILETIME time{};
    GetSystemTimeAsFileTime(&time);
    return (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// A running child and its identity; the child is ended when this goes.
struct Sleeper
{
    std::uint32_t id = 0;
    win32::UniqueHandle process = win32test::startRole(L"processIdentitySleeper", {}, &id);
    ~Sleeper()
    {
        if (process.isValid()) {
            TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), 5000);
        }
    }
};

} // namespace

W32_TEST(ProcessIdentityTest, aRunningProcessIsKnownByItsExecutableAndItsStart)
{
    const std::uint64_t before = now();
    Sleeper first;
    W32_VERIFY(first.process.isValid());
    ProcessIdentity identity;
    const win32::SystemResult opened = ProcessIdentity::open(first.id, identity);
    W32_VERIFY2(opened.ok(), win32test::utf8(opened.error));
    std::wstring program;
    W32_VERIFY(ProcessIdentity::finalPath(win32test::ownProgramPath(), program).ok());
    W32_COMPARE(win32test::utf8(lower(identity.executable())), win32test::utf8(lower(program)));
    // The clock ticks coarsely: a second either side is room enough.
    W32_VERIFY(identity.creationTime() + 10'000'000 >= before && identity.creationTime() <= now() + 10'000'000);

    // A process started later has a later start, whatever its id.
    Sleep(50);
    Sleeper second;
    ProcessIdentity later;
    W32_VERIFY(ProcessIdentity::open(second.id, later).ok());
    W32_VERIFY(later.creationTime() > identity.creationTime());
}

W32_TEST(ProcessIdentityTest, anEndedProcessHasNoIdentity)
{
    ProcessIdentity identity;
    W32_VERIFY(!ProcessIdentity::open(0, identity).ok());
    std::uint32_t id = 0;
    {
        Sleeper ended;
        id = ended.id;
    }
    W32_VERIFY(!ProcessIdentity::open(id, identity).ok());
}

W32_TEST(ProcessIdentityTest, theFinalPathIsTheLongForm)
{
    const std::wstring program = win32test::ownProgramPath();
    std::wstring shortForm(32768, L'\0');
    const DWORD length = GetShortPathNameW(program.c_str(), shortForm.data(), DWORD(shortForm.size()));
    W32_VERIFY(length > 0 && length < shortForm.size());
    shortForm.resize(length);
    std::wstring fromLong;
    std::wstring fromShort;
    W32_VERIFY(ProcessIdentity::finalPath(program, fromLong).ok());
    W32_VERIFY(ProcessIdentity::finalPath(shortForm, fromShort).ok());
    W32_COMPARE(win32test::utf8(fromShort), win32test::utf8(fromLong));
    W32_VERIFY(fromLong.rfind(L"\\\\?\\", 0) != 0);
    std::wstring missing;
    W32_VERIFY(!ProcessIdentity::finalPath(program + L".missing", missing).ok());
}
