#include "platform/windows/win32/HeldFolder.h"
#include "platform/windows/win32/PlainFile.h"
#include "platform/windows/win32/UniqueHandle.h"
#include "support/win32/TempFolder.h"
#include "support/win32/Win32Test.h"

#include <cstdlib>
#include <windows.h>

using win32::HeldFolder;
using win32test::TempFolder;

namespace {

std::unique_ptr<HeldFolder> hold(const TempFolder& anchor, const std::wstring& below = {},
                                 HeldFolder::Missing missing = HeldFolder::Missing::refuse)
{
    HeldFolder::Opened opened = HeldFolder::open(anchor.path(), below.empty() ? anchor.path() : anchor.file(below), missing);
    W32_VERIFY2(opened.folder, win32test::utf8(opened.result.error));
    return std::move(opened.folder);
}

std::wstring environment(const wchar_t* name)
{
    wchar_t value[MAX_PATH + 1] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH + 1);
    return length > 0 && length <= MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// A folder that run-under-wine.sh made reachable through a link of the host's file system
// (Wine shows it as a plain folder), and the folder it leads to.
struct LinkedFolder
{
    std::wstring link = environment(L"QUORVIA_WIN32_LINKED_FOLDER");
    std::wstring target = environment(L"QUORVIA_WIN32_LINK_TARGET");
};

} // namespace

W32_TEST(HeldFolderTest, inspectTellsWhatStandsThere)
{
    TempFolder folder;
    W32_VERIFY(TempFolder::writeFile(folder.file(L"file.bin"), "12345"));
    W32_VERIFY(CreateHardLinkW(folder.file(L"second.bin").c_str(), folder.file(L"file.bin").c_str(), nullptr));
    W32_VERIFY(CreateDirectoryW(folder.file(L"sub").c_str(), nullptr));
    const auto held = hold(folder);

    const HeldFolder::Entry missing = held->inspect(L"missing.bin");
    W32_COMPARE(missing.kind, HeldFolder::Kind::missing);
    W32_VERIFY(missing.error.empty());
    W32_COMPARE(held->inspect(L"sub").kind, HeldFolder::Kind::folder);
    const HeldFolder::Entry file = held->inspect(L"file.bin");
    W32_COMPARE(file.kind, HeldFolder::Kind::file);
    W32_COMPARE(file.size, 5);
    W32_COMPARE(file.linkCount, 2);
}

W32_TEST(HeldFolderTest, levelsAreCreatedOrRefusedWhenMissing)
{
    TempFolder anchor;
    const HeldFolder::Opened refused = HeldFolder::open(anchor.path(), anchor.file(L"Quorvia\\xray_bin"),
                                                        HeldFolder::Missing::refuse);
    W32_VERIFY(!refused.folder);
    W32_VERIFY(refused.missing);
    W32_COMPARE(GetFileAttributesW(anchor.file(L"Quorvia").c_str()), INVALID_FILE_ATTRIBUTES);

    const auto created = hold(anchor, L"Quorvia\\xray_bin", HeldFolder::Missing::create);
    W32_COMPARE(created->path(), anchor.file(L"Quorvia\\xray_bin"));
    W32_VERIFY(GetFileAttributesW(anchor.file(L"Quorvia\\xray_bin").c_str()) & FILE_ATTRIBUTE_DIRECTORY);

    // A file where a level belongs is no folder.
    W32_VERIFY(TempFolder::writeFile(anchor.file(L"scripts"), "x"));
    const HeldFolder::Opened blocked = HeldFolder::open(anchor.path(), anchor.file(L"scripts"), HeldFolder::Missing::create);
    W32_VERIFY(!blocked.folder);
    W32_VERIFY(!blocked.missing);
}

W32_TEST(HeldFolderTest, aHeldLevelCanNeitherBeRenamedNorRemoved)
{
    TempFolder anchor;
    const auto held = hold(anchor, L"Quorvia\\xray_bin", HeldFolder::Missing::create);
    // What another program of the user would try between our check and our act.
    W32_VERIFY(!MoveFileExW(anchor.file(L"Quorvia").c_str(), anchor.file(L"Elsewhere").c_str(), 0));
    W32_VERIFY(!MoveFileExW(anchor.file(L"Quorvia\\xray_bin").c_str(), anchor.file(L"Quorvia\\moved").c_str(), 0));
    W32_VERIFY(!RemoveDirectoryW(anchor.file(L"Quorvia\\xray_bin").c_str()));
    // Files inside may still be made and removed.
    W32_VERIFY(held->writeNewFile(L"config.json", "{}", 2).ok());
    W32_COMPARE(TempFolder::readFile(anchor.file(L"Quorvia\\xray_bin\\config.json")), std::string("{}"));

    W32_VERIFY(held->remove(L"config.json").ok());
}

W32_TEST(HeldFolderTest, aReleasedLevelCanBeRenamedAgain)
{
    TempFolder anchor;
    {
        const auto held = hold(anchor, L"Quorvia", HeldFolder::Missing::create);
    }
    W32_VERIFY(MoveFileExW(anchor.file(L"Quorvia").c_str(), anchor.file(L"Elsewhere").c_str(), 0));
}

W32_TEST(HeldFolderTest, removeDeletesTheNameThroughItsHandle)
{
    TempFolder folder;
    W32_VERIFY(TempFolder::writeFile(folder.file(L"config.json"), "ours"));
    W32_VERIFY(TempFolder::writeFile(folder.file(L"shared.bin"), "another program's"));
    W32_VERIFY(CreateHardLinkW(folder.file(L"second-name.json").c_str(), folder.file(L"shared.bin").c_str(), nullptr));
    W32_VERIFY(CreateDirectoryW(folder.file(L"sub").c_str(), nullptr));
    const auto held = hold(folder);

    const win32::SystemResult removed = held->remove(L"config.json");
    W32_VERIFY2(removed.ok(), win32test::utf8(removed.error));
    W32_COMPARE(held->inspect(L"config.json").kind, HeldFolder::Kind::missing);
    // A second name goes alone; the file of the other name stays.
    W32_VERIFY(held->remove(L"second-name.json").ok());
    W32_COMPARE(TempFolder::readFile(folder.file(L"shared.bin")), std::string("another program's"));
    W32_VERIFY(!held->remove(L"sub").ok());
    W32_VERIFY(!held->remove(L"missing.json").ok());
    W32_VERIFY(!held->remove(L"..\\outside.json").ok());
}

W32_TEST(HeldFolderTest, removeTakesALinkItselfNeverItsTarget)
{
    TempFolder folder;
    W32_VERIFY(TempFolder::writeFile(folder.file(L"shared.bin"), "another program's"));
    const auto held = hold(folder);
    const std::wstring link = folder.file(L"link.bin");
    if (!win32test::makeSymbolicLink(link, folder.file(L"shared.bin")))
        win32test::skip("this system makes no symbolic links that it shows as links (Wine answers success and makes none)");
    W32_VERIFY(held->remove(L"link.bin").ok());
    W32_COMPARE(TempFolder::readFile(folder.file(L"shared.bin")), std::string("another program's"));
}

W32_TEST(HeldFolderTest, removeFolderTakesOnlyAnEmptyFolder)
{
    TempFolder folder;
    W32_VERIFY(CreateDirectoryW(folder.file(L"empty").c_str(), nullptr));
    W32_VERIFY(CreateDirectoryW(folder.file(L"full").c_str(), nullptr));
    W32_VERIFY(TempFolder::writeFile(folder.file(L"full\\inside.txt"), "kept"));
    W32_VERIFY(TempFolder::writeFile(folder.file(L"file.txt"), "kept"));
    const auto held = hold(folder);
    const win32::SystemResult removed = held->removeFolder(L"empty");
    W32_VERIFY2(removed.ok(), win32test::utf8(removed.error));
    W32_COMPARE(held->inspect(L"empty").kind, HeldFolder::Kind::missing);
    W32_VERIFY(!held->removeFolder(L"full").ok());
    W32_COMPARE(TempFolder::readFile(folder.file(L"full\\inside.txt")), std::string("kept"));
    W32_VERIFY(!held->removeFolder(L"file.txt").ok());
    W32_VERIFY(!held->removeFolder(L"missing").ok());
    W32_VERIFY(!held->removeFolder(L"..\\outside").ok());
}

W32_TEST(HeldFolderTest, renameMovesTheEntryItselfAndNeverReplaces)
{
    TempFolder folder;
    W32_VERIFY(CreateDirectoryW(folder.file(L"journal").c_str(), nullptr));
    W32_VERIFY(TempFolder::writeFile(folder.file(L"journal\\entry.json"), "ours"));
    W32_VERIFY(TempFolder::writeFile(folder.file(L"taken.txt"), "another program's"));
    const auto held = hold(folder);
    W32_VERIFY(!held->rename(L"journal", L"taken.txt").ok());
    W32_COMPARE(TempFolder::readFile(folder.file(L"taken.txt")), std::string("another program's"));
    const win32::SystemResult renamed = held->rename(L"journal", L"journal.aside");
    W32_VERIFY2(renamed.ok(), win32test::utf8(renamed.error));
    W32_COMPARE(held->inspect(L"journal").kind, HeldFolder::Kind::missing);
    W32_COMPARE(TempFolder::readFile(folder.file(L"journal.aside\\entry.json")), std::string("ours"));
    W32_VERIFY(!held->rename(L"journal.aside", L"..\\outside").ok());
}

W32_TEST(HeldFolderTest, newFilesNeverReplaceWhatStandsThere)
{
    TempFolder folder;
    const auto held = hold(folder);
    const std::string bytes(3 * 1024 * 1024 + 7, 'q');
    W32_VERIFY(held->writeNewFile(L"config.json", bytes.data(), bytes.size()).ok());
    W32_COMPARE(TempFolder::readFile(folder.file(L"config.json")).size(), bytes.size());

    const win32::SystemResult again = held->writeNewFile(L"config.json", "x", 1);
    W32_VERIFY(!again.ok());
    W32_COMPARE(again.errorCode, std::uint32_t(ERROR_FILE_EXISTS));
    W32_VERIFY2(again.error.find(L"Cannot create ") == 0 && again.error.find(L"(system error 0x00000050)") != std::wstring::npos,
                win32test::utf8(again.error));
    W32_COMPARE(TempFolder::readFile(folder.file(L"config.json")).size(), bytes.size());

    W32_VERIFY(held->createFolder(L"bin").ok());
    W32_VERIFY(!held->createFolder(L"bin").ok());
    W32_VERIFY(!held->createFolder(L"config.json").ok());
}

W32_TEST(HeldFolderTest, replaceSwapsInOneStepUnlessTheTargetIsInUse)
{
    TempFolder folder;
    W32_VERIFY(TempFolder::writeFile(folder.file(L"xray.exe"), "old"));
    W32_VERIFY(TempFolder::writeFile(folder.file(L"xray.exe.new"), "new"));
    const auto held = hold(folder);

    // A file held open without delete sharing, as a running program's is, refuses.
    HANDLE running =
        CreateFileW(folder.file(L"xray.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    W32_VERIFY(running != INVALID_HANDLE_VALUE);
    W32_VERIFY(!held->replace(L"xray.exe.new", L"xray.exe").ok());
    CloseHandle(running);
    W32_COMPARE(TempFolder::readFile(folder.file(L"xray.exe")), std::string("old"));

    const win32::SystemResult replaced = held->replace(L"xray.exe.new", L"xray.exe");
    W32_VERIFY2(replaced.ok(), win32test::utf8(replaced.error));
    W32_COMPARE(TempFolder::readFile(folder.file(L"xray.exe")), std::string("new"));
    W32_COMPARE(held->inspect(L"xray.exe.new").kind, HeldFolder::Kind::missing);
}

W32_TEST(HeldFolderTest, truncateAndOpenFileTakeOnlyAPlainFileOfOneName)
{
    TempFolder folder;
    W32_VERIFY(TempFolder::writeFile(folder.file(L"servers.box"), "cache"));
    W32_VERIFY(TempFolder::writeFile(folder.file(L"shared.bin"), "another program's"));
    W32_VERIFY(CreateHardLinkW(folder.file(L"vpn_log.txt").c_str(), folder.file(L"shared.bin").c_str(), nullptr));
    W32_VERIFY(CreateDirectoryW(folder.file(L"sub").c_str(), nullptr));
    const auto held = hold(folder);

    const win32::SystemResult emptied = held->truncate(L"servers.box");
    W32_VERIFY2(emptied.ok(), win32test::utf8(emptied.error));
    W32_COMPARE(TempFolder::readFile(folder.file(L"servers.box")), std::string());
    W32_VERIFY(!held->truncate(L"vpn_log.txt").ok());
    W32_VERIFY(!held->truncate(L"sub").ok());

    W32_VERIFY(!held->openFile(L"vpn_log.txt").handle.isValid());
    W32_VERIFY(!held->openFile(L"sub").handle.isValid());
    W32_COMPARE(TempFolder::readFile(folder.file(L"shared.bin")), std::string("another program's"));

    HeldFolder::OpenedFile log = held->openFile(L"debug_log.txt");
    W32_VERIFY2(log.handle.isValid(), win32test::utf8(log.result.error));
    W32_VERIFY(win32::PlainFile::append(log.handle.get(), "a line\n", 7).ok());
    W32_VERIFY(win32::PlainFile::append(log.handle.get(), "another\n", 8).ok());
    W32_COMPARE(win32::PlainFile::sizeOf(log.handle.get()), 15);
    W32_COMPARE(TempFolder::readFile(folder.file(L"debug_log.txt")), std::string("a line\nanother\n"));
}

W32_TEST(HeldFolderTest, aFileReachedThroughALinkedFolderIsRefused)
{
    const LinkedFolder linked;
    if (linked.link.empty())
        win32test::skip("run-under-wine.sh makes the linked folder; this run has none");
    const std::wstring throughLink = linked.link + L"\\config.json";
    W32_VERIFY(TempFolder::writeFile(throughLink, "{}"));

    {
        // The system's own path of the file names the folder the link leads to.
        const win32::UniqueHandle file(CreateFileW(throughLink.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        W32_VERIFY(file.isValid());
        W32_VERIFY2(win32::PlainFile::samePath(win32::PlainFile::finalPathOf(file.get()), linked.target + L"\\config.json"),
                    win32test::utf8(win32::PlainFile::finalPathOf(file.get())));
        W32_VERIFY(!win32::PlainFile::check(file.get(), throughLink, throughLink).ok());
        W32_VERIFY(win32::PlainFile::check(file.get(), throughLink, linked.target + L"\\config.json").ok());
    }

    // The chain refuses the level, so nothing is written or removed beyond it.
    const std::size_t cut = linked.link.find_last_of(L'\\');
    const HeldFolder::Opened opened =
        HeldFolder::open(linked.link.substr(0, cut), linked.link, HeldFolder::Missing::refuse);
    W32_VERIFY(!opened.folder);
    W32_VERIFY2(opened.result.error.find(L"Refusing to use ") == 0, win32test::utf8(opened.result.error));
    W32_VERIFY(DeleteFileW(throughLink.c_str()));
}
