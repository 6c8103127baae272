#include "platform/windows/win32/ProcessIdentity.h"
#include "support/win32/ChildProcess.h"
#include "support/win32/TempFolder.h"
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

// Who runs it and what it runs: a child of this test runs in its session as its user, from the
// very file of this program (one file identity, whatever name leads to it).
W32_TEST(ProcessIdentityTest, aChildRunsAsThisUserInThisSessionFromItsOwnFile)
{
    Sleeper child;
    ProcessIdentity identity;
    W32_VERIFY(ProcessIdentity::open(child.id, identity).ok());
    std::uint32_t session = 0;
    std::wstring user;
    const win32::SystemResult own = ProcessIdentity::ofThisProcess(session, user);
    W32_VERIFY2(own.ok(), win32test::utf8(own.error));
    W32_VERIFY(user.rfind(L"S-1-", 0) == 0);
    W32_VERIFY(identity.session().has_value());
    W32_COMPARE(*identity.session(), session);
    W32_COMPARE(win32test::utf8(identity.userSid()), win32test::utf8(user));

    ProcessIdentity::FileId program;
    W32_VERIFY(ProcessIdentity::fileIdOf(win32test::ownProgramPath(), program).ok());
    W32_VERIFY(identity.imageFile().has_value());
    W32_COMPARE(identity.imageFile()->volumeSerial, program.volumeSerial);
    W32_COMPARE(identity.imageFile()->fileIndex, program.fileIndex);
}

// A copy is another file; a second name of the same file (a hard link) is that file.
W32_TEST(ProcessIdentityTest, aFileIsKnownByItsIdentityNotItsName)
{
    win32test::TempFolder folder;
    W32_VERIFY(win32test::TempFolder::writeFile(folder.file(L"xray.exe"), "MZ"));
    W32_VERIFY(win32test::TempFolder::copyFile(folder.file(L"xray.exe"), folder.file(L"copy.exe")));
    W32_VERIFY(CreateHardLinkW(folder.file(L"second-name.exe").c_str(), folder.file(L"xray.exe").c_str(), nullptr));
    ProcessIdentity::FileId original, copy, secondName;
    W32_VERIFY(ProcessIdentity::fileIdOf(folder.file(L"xray.exe"), original).ok());
    W32_VERIFY(ProcessIdentity::fileIdOf(folder.file(L"copy.exe"), copy).ok());
    W32_VERIFY(ProcessIdentity::fileIdOf(folder.file(L"second-name.exe"), secondName).ok());
    W32_VERIFY(copy.fileIndex != original.fileIndex || copy.volumeSerial != original.volumeSerial);
    W32_COMPARE(secondName.fileIndex, original.fileIndex);
    W32_COMPARE(secondName.volumeSerial, original.volumeSerial);
    ProcessIdentity::FileId missing;
    W32_VERIFY(!ProcessIdentity::fileIdOf(folder.file(L"missing.exe"), missing).ok());
}

// A link at the name is not followed: its target's identity is never given for it.
W32_TEST(ProcessIdentityTest, aLinkAtTheNameHasNoFileIdentity)
{
    win32test::TempFolder folder;
    W32_VERIFY(win32test::TempFolder::writeFile(folder.file(L"xray.exe"), "MZ"));
    if (!win32test::makeSymbolicLink(folder.file(L"link.exe"), folder.file(L"xray.exe")))
        win32test::skip("this system makes no symbolic links that it shows as links (Wine answers success and makes none)");
    ProcessIdentity::FileId id;
    W32_VERIFY(!ProcessIdentity::fileIdOf(folder.file(L"link.exe"), id).ok());
}
