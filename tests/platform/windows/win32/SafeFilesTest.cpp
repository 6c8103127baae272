/*
 * Runs SafeFiles against real files, folders and links on disk, with a fresh temporary folder for
 * each test. Most tests set up a state, make one call and then read the disk back, so a refusal
 * counts only if the bytes that stood there are still the same. The order inside a test matters,
 * since later checks build on the files and links that earlier steps left. Checks that need
 * symbolic links are skipped where the system cannot make them.
 */
#include "platform/windows/win32/SafeFiles.h"
#include "support/win32/TempFolder.h"
#include "support/win32/Win32Test.h"

#include <windows.h>

using win32::SafeFiles;
using win32test::TempFolder;

W32_TEST(SafeFilesTest, inspectTellsWhatStandsThere)
{
    TempFolder folder;
    W32_VERIFY(TempFolder::writeFile(folder.file(L"file.bin"), "12345"));
    // A hard link is a second name for the same file, so the link count read through file.bin
    // below is 2.
    W32_VERIFY(CreateHardLinkW(folder.file(L"second.bin").c_str(), folder.file(L"file.bin").c_str(), nullptr));

    const SafeFiles::Entry missing = SafeFiles::inspect(folder.file(L"missing.bin"));
    W32_COMPARE(missing.kind, SafeFiles::Kind::missing);
    // A missing entry is an ordinary answer, not a failure, so no error text comes with it.
    W32_VERIFY(missing.error.empty());
    // Windows reports a missing parent folder with a different code than a missing file; both must
    // come out as missing.
    W32_COMPARE(SafeFiles::inspect(folder.file(L"no-folder\\x.bin")).kind, SafeFiles::Kind::missing);
    W32_COMPARE(SafeFiles::inspect(folder.path()).kind, SafeFiles::Kind::folder);

    const SafeFiles::Entry file = SafeFiles::inspect(folder.file(L"file.bin"));
    W32_COMPARE(file.kind, SafeFiles::Kind::file);
    W32_COMPARE(file.size, 5);
    W32_COMPARE(file.linkCount, 2);
}

W32_TEST(SafeFilesTest, linksAreSeenAndRemovedWithoutTheirTarget)
{
    TempFolder folder;
    const std::wstring target = folder.file(L"target.bin");
    W32_VERIFY(TempFolder::writeFile(target, "kept"));
    const std::wstring link = folder.file(L"link.bin");
    if (!win32test::makeSymbolicLink(link, target))
        win32test::skip("this system makes no symbolic links that it shows as links (Wine answers success and makes none)");

    // The link itself is described, not the file it leads to; otherwise the kind would be file.
    W32_COMPARE(SafeFiles::inspect(link).kind, SafeFiles::Kind::link);
    const win32::SystemResult removed = SafeFiles::removeLink(link);
    W32_VERIFY2(removed.ok(), win32test::utf8(removed.error));
    W32_COMPARE(SafeFiles::inspect(link).kind, SafeFiles::Kind::missing);
    W32_COMPARE(TempFolder::readFile(target), std::string("kept"));
}

W32_TEST(SafeFilesTest, newFilesNeverReplaceWhatStandsThere)
{
    TempFolder folder;
    const std::wstring path = folder.file(L"config.json");
    // 3,145,735 bytes: large, and not a round size, so a write that stopped early or dropped a
    // short last piece would show in the length.
    const std::string bytes(3 * 1024 * 1024 + 7, 'q');
    W32_VERIFY(SafeFiles::writeNewFile(path, bytes.data(), bytes.size()).ok());
    W32_COMPARE(TempFolder::readFile(path).size(), bytes.size());

    const win32::SystemResult again = SafeFiles::writeNewFile(path, "x", 1);
    W32_VERIFY(!again.ok());
    W32_COMPARE(again.errorCode, std::uint32_t(ERROR_FILE_EXISTS));
    // ERROR_FILE_EXISTS is 80, which the message shows as 0x00000050.
    W32_VERIFY2(again.error.find(L"Cannot create ") == 0 && again.error.find(L"(system error 0x00000050)") != std::wstring::npos,
                win32test::utf8(again.error));
    // Still the full length rather than 1: the refused call neither emptied nor overwrote the
    // file.
    W32_COMPARE(TempFolder::readFile(path).size(), bytes.size());

    W32_VERIFY(SafeFiles::createFolder(folder.file(L"bin")).ok());
    // An existing folder is a failure too, so success means that this call made the folder.
    W32_VERIFY(!SafeFiles::createFolder(folder.file(L"bin")).ok());
    W32_VERIFY(!SafeFiles::createFolder(path).ok());
}

W32_TEST(SafeFilesTest, replaceSwapsInOneStepUnlessTheTargetIsInUse)
{
    TempFolder folder;
    const std::wstring fresh = folder.file(L"xray.exe.new");
    const std::wstring placed = folder.file(L"xray.exe");
    W32_VERIFY(TempFolder::writeFile(placed, "old"));
    W32_VERIFY(TempFolder::writeFile(fresh, "new"));

    // A file held open without delete sharing, as a running program's is, refuses.
    HANDLE running = CreateFileW(placed.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    W32_VERIFY(running != INVALID_HANDLE_VALUE);
    W32_VERIFY(!SafeFiles::replace(fresh, placed).ok());
    // Must come before the next replace, which this handle would block as well.
    CloseHandle(running);
    W32_COMPARE(TempFolder::readFile(placed), std::string("old"));

    W32_VERIFY(SafeFiles::replace(fresh, placed).ok());
    W32_COMPARE(TempFolder::readFile(placed), std::string("new"));
    // The new file was moved, not copied: its old name is gone.
    W32_COMPARE(SafeFiles::inspect(fresh).kind, SafeFiles::Kind::missing);
    W32_VERIFY(SafeFiles::removeFile(placed).ok());
    W32_VERIFY(!SafeFiles::removeFile(placed).ok());
}

W32_TEST(SafeFilesTest, truncateEmptiesOnlyAPlainFileOfOneName)
{
    TempFolder folder;
    const std::wstring plain = folder.file(L"servers.box");
    W32_VERIFY(TempFolder::writeFile(plain, "cache"));
    const win32::SystemResult emptied = SafeFiles::truncate(plain);
    W32_VERIFY2(emptied.ok(), win32test::utf8(emptied.error));
    // Empty but still there: readFile gives "<unreadable>" for a missing file.
    W32_COMPARE(TempFolder::readFile(plain), std::string());

    const std::wstring shared = folder.file(L"shared.bin");
    W32_VERIFY(TempFolder::writeFile(shared, "another program's"));
    // Emptying servers.lock would empty shared.bin too, as both names lead to the same bytes.
    W32_VERIFY(CreateHardLinkW(folder.file(L"servers.lock").c_str(), shared.c_str(), nullptr));
    W32_VERIFY(!SafeFiles::truncate(folder.file(L"servers.lock")).ok());
    W32_COMPARE(TempFolder::readFile(shared), std::string("another program's"));
    W32_VERIFY(!SafeFiles::truncate(folder.path()).ok());

    const std::wstring link = folder.file(L"link.bin");
    // Comes last, so the checks above run even where symbolic links cannot be made.
    if (!win32test::makeSymbolicLink(link, shared))
        win32test::skip("this system makes no symbolic links that it shows as links (Wine answers success and makes none)");
    W32_VERIFY(!SafeFiles::truncate(link).ok());
    W32_COMPARE(TempFolder::readFile(shared), std::string("another program's"));
}
