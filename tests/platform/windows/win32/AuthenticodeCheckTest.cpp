/*
 * Checks that an unsigned or missing program gets a refusing verdict, and that a held file cannot
 * be changed around the check. verify() opens the file itself, while verifyHeld() works on a
 * HeldFile the caller already opened. The tests copy an unsigned helper into a temporary folder
 * and probe with writable() whether some handle still keeps writers out.
 */
#include "platform/windows/win32/AuthenticodeCheck.h"
#include "support/win32/ChildProcess.h"
#include "support/win32/TempFolder.h"
#include "support/win32/Win32Test.h"

#include <windows.h>

using win32::AuthenticodeCheck;
using win32::HeldFile;

namespace {

// Whether another writer may open the file right now.
bool writable(const std::wstring& path)
{
    // Shares all access itself, so in these tests a refusal for an existing file comes from a
    // handle that denies writers.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // Closed at once, or the probe's own write handle would stand in the way of a later open that
    // denies writers.
    CloseHandle(file);
    return true;
}

bool startsWith(const std::wstring& text, const std::wstring& head)
{
    return text.compare(0, head.size(), head) == 0;
}

} // namespace

W32_TEST(AuthenticodeCheckTest, unsignedProgramIsRefused)
{
    win32test::TempFolder folder;
    const std::wstring program = folder.file(L"installer.exe");
    W32_VERIFY(win32test::TempFolder::copyFile(win32test::besideTheTests(L"argv_echo.exe"), program));

    const AuthenticodeCheck::Verdict verdict = AuthenticodeCheck::verify(program, L"Quorvia");
    W32_VERIFY(!verdict.trusted);
    W32_VERIFY(verdict.status != 0);
    W32_VERIFY2(startsWith(verdict.reason, L"The installer has no valid signature (0x"), win32test::utf8(verdict.reason));
    W32_VERIFY(verdict.signer.empty());
    W32_VERIFY2(!verdict.hold, "a refused file is not kept open");
    // verdict is still alive here, so a handle kept inside it would show as a refused write.
    W32_VERIFY(writable(program));
}

W32_TEST(AuthenticodeCheckTest, missingFileIsRefused)
{
    win32test::TempFolder folder;
    const AuthenticodeCheck::Verdict verdict = AuthenticodeCheck::verify(folder.file(L"gone.exe"), L"Quorvia");
    W32_VERIFY(!verdict.trusted);
    W32_VERIFY(!verdict.hold);
    W32_VERIFY2(startsWith(verdict.reason, L"Cannot open the file for verification: Cannot open "),
                win32test::utf8(verdict.reason));
}

W32_TEST(AuthenticodeCheckTest, heldFileCannotBeWrittenDuringTheCheck)
{
    win32test::TempFolder folder;
    const std::wstring program = folder.file(L"installer.exe");
    W32_VERIFY(win32test::TempFolder::copyFile(win32test::besideTheTests(L"argv_echo.exe"), program));

    std::shared_ptr<HeldFile> held = HeldFile::open(program, folder.finalFile(L"installer.exe")).file;
    W32_VERIFY(held);
    W32_VERIFY2(!writable(program), "a writer got in before the check");
    // Deleting and renaming need delete access, which the held handle does not share.
    W32_VERIFY(!DeleteFileW(program.c_str()));
    W32_VERIFY(!MoveFileExW(program.c_str(), folder.file(L"moved.exe").c_str(), 0));

    const AuthenticodeCheck::Verdict verdict = AuthenticodeCheck::verifyHeld(held, L"Quorvia");
    W32_VERIFY(!verdict.trusted);
    W32_VERIFY2(!writable(program), "a writer got in after the check, while the file is still held");

    // verdict still exists at this point, so the write below also shows that a refused verdict
    // kept no share of the file.
    held.reset();
    W32_VERIFY(writable(program));
}
