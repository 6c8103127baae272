#include "platform/windows/win32/HeldFolder.h"
#include "platform/windows/win32/PlainFile.h"
#include "platform/windows/win32/UniqueHandle.h"
#include "support/win32/HostSide.h"
#include "support/win32/TempFolder.h"
#include "support/win32/Win32Test.h"

#include <cstdlib>
#include <windows.h>
// after windows.h
#include <aclapi.h>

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

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool startsWith(const std::wstring& text, const std::wstring& start)
{
    return text.rfind(start, 0) == 0;
}

// Whether the system keeps a descriptor set on a folder (Wine makes one up from the host's
// file mode instead, and says nothing of a protected list).
bool systemKeepsDescriptors(const TempFolder& scratch)
{
    const std::wstring probe = scratch.file(L"descriptor-probe");
    if (!CreateDirectoryW(probe.c_str(), nullptr))
        return false;
    win32::FolderSecurity::Descriptor descriptor = win32::FolderSecurity::descriptorFor(win32::FolderRights::ownerOnly);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted);
    const win32::UniqueHandle folder(CreateFileW(probe.c_str(), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder.isValid()
        || SetSecurityInfo(folder.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           nullptr, nullptr, dacl, nullptr)
            != ERROR_SUCCESS)
        return false;
    PSECURITY_DESCRIPTOR readBack = nullptr;
    if (GetSecurityInfo(folder.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                        &readBack)
        != ERROR_SUCCESS)
        return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(readBack, &control, &revision);
    LocalFree(readBack);
    return control & SE_DACL_PROTECTED;
}

// Adds an entry letting Everyone write to what handle holds.
bool loosen(void* handle)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return false;
    EXPLICIT_ACCESSW everyone = {};
    everyone.grfAccessPermissions = FILE_GENERIC_WRITE;
    everyone.grfAccessMode = GRANT_ACCESS;
    everyone.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    everyone.Trustee.ptstrName = const_cast<wchar_t*>(L"EVERYONE");
    PACL loosened = nullptr;
    const bool made = SetEntriesInAclW(1, &everyone, dacl, &loosened) == ERROR_SUCCESS;
    const bool set = made
        && SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                           nullptr, loosened, nullptr)
            == ERROR_SUCCESS;
    LocalFree(loosened);
    LocalFree(descriptor);
    return set;
}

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

// A program of the user turns a held level into another folder while the client holds it: on
// Windows by making it a mount point (no share mode governs that), under Wine by renaming it
// and linking the outside folder in its place from the host. Every act then refuses and the
// outside folder stays as it was.
W32_TEST(HeldFolderTest, aLevelTurnedIntoAnotherFolderIsNeverActedThrough)
{
    if (!win32test::hostSideAvailable())
        win32test::skip("run-under-wine.sh names the host's shell; this run has none");
    TempFolder anchor;
    const auto held = hold(anchor, L"Quorvia", HeldFolder::Missing::create);
    W32_VERIFY(held->writeNewFile(L"secret.txt", "ours", 4).ok());
    W32_VERIFY(held->createFolder(L"sub").ok());
    const std::wstring outside = anchor.file(L"outside");
    W32_VERIFY(CreateDirectoryW(outside.c_str(), nullptr));
    W32_VERIFY(TempFolder::writeFile(outside + L"\\secret.txt", "theirs"));
    W32_VERIFY(CreateDirectoryW((outside + L"\\sub").c_str(), nullptr));
    // Only outside: what the client makes anew in its own folder is made there, never here.
    W32_VERIFY(TempFolder::writeFile(outside + L"\\theirs.txt", "theirs"));
    W32_VERIFY(win32test::swapForLinkOnTheHost(anchor.file(L"Quorvia"), outside));

    const HeldFolder::Entry looked = held->inspect(L"secret.txt");
    W32_COMPARE(looked.kind, HeldFolder::Kind::other);
    W32_VERIFY2(startsWith(looked.error, L"Refusing to use "), win32test::utf8(looked.error));
    // A file made in the level that was moved aside is one Wine can no longer look at, and
    // Wine looks a new name up by its path too (a name only outside has "exists"): those acts
    // fail rather than refuse, and act on nothing outside either way.
    struct Act
    {
        const char* name;
        win32::SystemResult result;
        bool refusal = true;
    };
    const Act acts[] = {
        {"remove", held->remove(L"secret.txt")},
        {"create a folder", held->createFolder(L"made")},
        {"create a folder with rights", held->createFolder(L"journal", win32::FolderRights::elevatedOnly)},
        {"write a new file", held->writeNewFile(L"new.txt", "x", 1), false},
        {"truncate", held->truncate(L"secret.txt")},
        {"replace", held->replace(L"secret.txt", L"other.txt")},
        {"open a file", held->openFile(L"secret.txt").result},
        {"open a missing file", held->openFile(L"fresh.txt").result, false},
        {"judge an entry's rights", held->checkEntryRights(L"sub", win32::FolderRights::inherited)},
        {"read a file", held->readFile(L"secret.txt", 100).result},
        {"move an entry aside", held->moveAside(L"sub", L".sub.leftover")},
        {"open a name only outside has", held->openFile(L"theirs.txt").result, false},
        {"write a name only outside has", held->writeNewFile(L"theirs.txt", "x", 1), false},
        {"create a folder of a name only outside has", held->createFolder(L"theirs.txt"), false},
        {"remove a name only outside has", held->remove(L"theirs.txt"), false},
    };
    for (const Act& act : acts) {
        win32test::Row row(act.name);
        W32_VERIFY(!act.result.ok());
        W32_VERIFY2(!act.refusal || act.result.errorCode == win32::PlainFile::refusalCode, win32test::utf8(act.result.error));
    }
    W32_COMPARE(TempFolder::readFile(outside + L"\\secret.txt"), std::string("theirs"));
    W32_COMPARE(TempFolder::readFile(outside + L"\\theirs.txt"), std::string("theirs"));
    for (const wchar_t* name : {L"made", L"journal", L"new.txt", L"other.txt", L"fresh.txt", L".sub.leftover"}) {
        win32test::Row row(win32test::utf8(name));
        W32_VERIFY(!exists(outside + L"\\" + name));
    }
    W32_VERIFY(exists(outside + L"\\sub"));
    W32_VERIFY(!held->enter(L"sub", HeldFolder::Missing::refuse).ok());
}

W32_TEST(HeldFolderTest, removeClearsTheReadOnlyAttributeThroughItsHandle)
{
    TempFolder folder;
    W32_VERIFY(TempFolder::writeFile(folder.file(L"servers.box"), "cache"));
    W32_VERIFY(SetFileAttributesW(folder.file(L"servers.box").c_str(), FILE_ATTRIBUTE_READONLY));
    const auto held = hold(folder);

    const win32::SystemResult removed = held->remove(L"servers.box");
    W32_VERIFY2(removed.ok(), win32test::utf8(removed.error));
    W32_VERIFY(!exists(folder.file(L"servers.box")));
}

W32_TEST(HeldFolderTest, openFileKeepsWhatStandsThereAndCreatesOnlyWhatIsMissing)
{
    TempFolder folder;
    W32_VERIFY(TempFolder::writeFile(folder.file(L"vpn_log.txt"), "earlier lines\n"));
    const auto held = hold(folder);

    HeldFolder::OpenedFile existing = held->openFile(L"vpn_log.txt");
    W32_VERIFY2(existing.handle.isValid(), win32test::utf8(existing.result.error));
    W32_VERIFY(win32::PlainFile::append(existing.handle.get(), "more\n", 5).ok());
    // Others still read it beside the client, as before.
    W32_COMPARE(TempFolder::readFile(folder.file(L"vpn_log.txt")), std::string("earlier lines\nmore\n"));

    HeldFolder::OpenedFile created = held->openFile(L"debug_log.txt");
    W32_VERIFY2(created.handle.isValid(), win32test::utf8(created.result.error));
    // Neither deleted nor renamed while the client writes it.
    W32_VERIFY(!DeleteFileW(folder.file(L"debug_log.txt").c_str()));
    W32_VERIFY(!MoveFileExW(folder.file(L"debug_log.txt").c_str(), folder.file(L"moved.txt").c_str(), 0));
    W32_COMPARE(TempFolder::readFile(folder.file(L"debug_log.txt")), std::string());

    // A folder at the name is said to be no plain file, and stays.
    W32_VERIFY(CreateDirectoryW(folder.file(L"engine_log.txt").c_str(), nullptr));
    const HeldFolder::OpenedFile refused = held->openFile(L"engine_log.txt");
    W32_VERIFY(!refused.handle.isValid());
    W32_COMPARE(refused.result.errorCode, std::uint32_t(win32::PlainFile::refusalCode));
    W32_VERIFY(GetFileAttributesW(folder.file(L"engine_log.txt").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder's rights are given to its create and read back from its handle. Wine keeps no
// descriptor: it makes one up from the host's file mode (the user its owner, an unprotected
// list), so there the create refuses what it reads back and leaves nothing at the name.
W32_TEST(HeldFolderTest, aFolderIsMadeWithItsRightsAndJudgedFromItsHandle)
{
    TempFolder folder;
    const auto held = hold(folder);
    const bool kept = systemKeepsDescriptors(folder);
    for (const win32::FolderRights rights : {win32::FolderRights::elevatedOnly, win32::FolderRights::ownerOnly}) {
        const std::wstring name = rights == win32::FolderRights::elevatedOnly ? L"journal" : L"private";
        win32test::Row row(win32test::utf8(name));
        const win32::SystemResult made = held->createFolder(name, rights);
        if (!kept) {
            // What Wine gives back: the user owns the folder, and its list is not protected.
            const std::wstring why = rights == win32::FolderRights::elevatedOnly
                ? L"its owner is "
                : L"its access list takes in what the folder above grants";
            W32_VERIFY(!made.ok());
            W32_VERIFY2(startsWith(made.error, L"Refusing the rights of " + held->pathOf(name) + L": " + why),
                        win32test::utf8(made.error));
            W32_COMPARE(held->inspect(name).kind, HeldFolder::Kind::missing);
            continue;
        }
        W32_VERIFY2(made.ok(), win32test::utf8(made.error));
        const win32::SystemResult entryJudged = held->checkEntryRights(name, rights);
        W32_VERIFY2(entryJudged.ok(), win32test::utf8(entryJudged.error));
        const auto level = hold(folder, name);
        const win32::SystemResult judged = level->checkRights(rights);
        W32_VERIFY2(judged.ok(), win32test::utf8(judged.error));
        W32_VERIFY(level->writeNewFile(L"restore_journal.json", "{}", 2).ok());
        W32_VERIFY(level->checkEntryRights(L"restore_journal.json", rights).ok());
        W32_VERIFY(!held->createFolder(name, rights).ok());

        const win32::UniqueHandle writable(CreateFileW(held->pathOf(name).c_str(), READ_CONTROL | WRITE_DAC,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        W32_VERIFY(loosen(writable.get()));
        W32_VERIFY(!level->checkRights(rights).ok());
        W32_VERIFY(!held->checkEntryRights(name, rights).ok());
    }
}

W32_TEST(HeldFolderTest, aFolderMadeWithoutTheRightsIsRefused)
{
    TempFolder folder;
    const auto held = hold(folder);
    W32_VERIFY(held->createFolder(L"journal").ok());
    const win32::SystemResult entry = held->checkEntryRights(L"journal", win32::FolderRights::elevatedOnly);
    W32_VERIFY(!entry.ok());
    W32_VERIFY2(startsWith(entry.error, L"Refusing the rights of "), win32test::utf8(entry.error));
    const auto level = hold(folder, L"journal");
    W32_VERIFY(!level->checkRights(win32::FolderRights::elevatedOnly).ok());
    W32_VERIFY(level->checkRights(win32::FolderRights::inherited).ok());
    W32_VERIFY(!held->checkEntryRights(L"missing", win32::FolderRights::elevatedOnly).ok());
}

W32_TEST(HeldFolderTest, readFileReadsAPlainFileUpToItsBound)
{
    TempFolder folder;
    const std::string large(200 * 1024 + 3, 'r');
    W32_VERIFY(TempFolder::writeFile(folder.file(L"empty.txt"), ""));
    W32_VERIFY(TempFolder::writeFile(folder.file(L"ranges.txt"), "1.0.1.0/24\n"));
    W32_VERIFY(TempFolder::writeFile(folder.file(L"large.bin"), large));
    const auto held = hold(folder);
    struct Case
    {
        const char* row;
        const wchar_t* name;
        std::int64_t bound;
        std::string bytes;
        bool tooLarge = false;
    };
    const Case cases[] = {
        {"empty", L"empty.txt", 10, ""},
        {"below the bound", L"ranges.txt", 100, "1.0.1.0/24\n"},
        {"exactly the bound", L"ranges.txt", 11, "1.0.1.0/24\n"},
        {"one byte past the bound", L"ranges.txt", 10, "", true},
        {"no bytes allowed", L"ranges.txt", 0, "", true},
        {"larger than one chunk", L"large.bin", 300 * 1024, large},
        {"a chunk past the bound", L"large.bin", 100 * 1024, "", true},
    };
    for (const Case& test : cases) {
        win32test::Row row(test.row);
        const HeldFolder::Contents read = held->readFile(test.name, test.bound);
        W32_COMPARE(read.tooLarge, test.tooLarge);
        W32_VERIFY(!read.missing && !read.refused);
        W32_COMPARE(read.result.ok(), !test.tooLarge);
        W32_COMPARE(read.bytes.size(), test.bytes.size());
        W32_VERIFY(read.bytes == test.bytes);
    }
}

W32_TEST(HeldFolderTest, readFileRefusesWhatIsNoPlainFileOfOneName)
{
    TempFolder folder;
    W32_VERIFY(TempFolder::writeFile(folder.file(L"shared.bin"), "another program's"));
    W32_VERIFY(CreateHardLinkW(folder.file(L"journal.json").c_str(), folder.file(L"shared.bin").c_str(), nullptr));
    W32_VERIFY(CreateDirectoryW(folder.file(L"config.json").c_str(), nullptr));
    const auto held = hold(folder);

    const HeldFolder::Contents missing = held->readFile(L"missing.json", 100);
    W32_VERIFY(missing.missing && !missing.refused && !missing.result.ok());
    for (const wchar_t* name : {L"journal.json", L"config.json", L"..\\shared.bin"}) {
        win32test::Row row(win32test::utf8(name));
        const HeldFolder::Contents refused = held->readFile(name, 100);
        W32_VERIFY2(refused.refused && !refused.missing, win32test::utf8(refused.result.error));
        W32_VERIFY(refused.bytes.empty());
    }
}

// A FIFO another program put at one of the client's names (Wine shows it as a pipe; a Windows
// folder holds none): the read is refused from the handle's type at once, never waiting for a
// writer, and nothing is read.
W32_TEST(HeldFolderTest, aPipeAtANameIsRefusedWithoutWaiting)
{
    if (!win32test::hostSideAvailable())
        win32test::skip("run-under-wine.sh names the host's shell; this run has none");
    TempFolder folder;
    const auto held = hold(folder);
    W32_VERIFY(win32test::makeFifoOnTheHost(folder.file(L"hysteria_client.yaml")));

    const HeldFolder::Contents read = held->readFile(L"hysteria_client.yaml", 1024);
    W32_VERIFY(read.refused && !read.missing && read.bytes.empty());
    W32_VERIFY2(read.result.error.find(L"(a pipe or a device)") != std::wstring::npos, win32test::utf8(read.result.error));
    W32_VERIFY(!held->openFile(L"hysteria_client.yaml").handle.isValid());
    // Wine renames no pipe through its handle (it says the handle is invalid): the entry stays
    // as it was, of a kind inspect calls other. The kinds a Windows folder holds are moved
    // aside in the next case.
    const win32::SystemResult moved = held->moveAside(L"hysteria_client.yaml", L".hysteria_client.yaml.leftover");
    if (!moved.ok()) {
        W32_COMPARE(moved.errorCode, std::uint32_t(ERROR_INVALID_HANDLE));
        W32_COMPARE(held->inspect(L"hysteria_client.yaml").kind, HeldFolder::Kind::other);
        W32_VERIFY(!exists(folder.file(L".hysteria_client.yaml.leftover")));
    } else {
        W32_COMPARE(held->inspect(L"hysteria_client.yaml").kind, HeldFolder::Kind::missing);
        W32_VERIFY(exists(folder.file(L".hysteria_client.yaml.leftover")));
    }
}

W32_TEST(HeldFolderTest, moveAsideRenamesTheEntryItselfBesideIt)
{
    TempFolder folder;
    W32_VERIFY(CreateDirectoryW(folder.file(L"vpn_log.txt").c_str(), nullptr));
    W32_VERIFY(TempFolder::writeFile(folder.file(L"vpn_log.txt\\theirs.txt"), "theirs"));
    W32_VERIFY(TempFolder::writeFile(folder.file(L"servers.lock"), "1234\n"));
    W32_VERIFY(TempFolder::writeFile(folder.file(L"taken"), "stays"));
    const auto held = hold(folder);

    const win32::SystemResult moved = held->moveAside(L"vpn_log.txt", L".vpn_log.txt.leftover");
    W32_VERIFY2(moved.ok(), win32test::utf8(moved.error));
    W32_COMPARE(held->inspect(L"vpn_log.txt").kind, HeldFolder::Kind::missing);
    W32_COMPARE(held->inspect(L".vpn_log.txt.leftover").kind, HeldFolder::Kind::folder);
    W32_COMPARE(TempFolder::readFile(folder.file(L".vpn_log.txt.leftover\\theirs.txt")), std::string("theirs"));

    // What stands at the leftover name is never replaced.
    W32_VERIFY(!held->moveAside(L"servers.lock", L"taken").ok());
    W32_COMPARE(TempFolder::readFile(folder.file(L"servers.lock")), std::string("1234\n"));
    W32_COMPARE(TempFolder::readFile(folder.file(L"taken")), std::string("stays"));
    W32_VERIFY(!held->moveAside(L"missing", L".missing.leftover").ok());
    W32_VERIFY(!held->moveAside(L"servers.lock", L"..\\outside").ok());
    W32_VERIFY(!exists(folder.path() + L"\\..\\outside"));
}

// Outside the anchor, as the update's folder under the system's data folder: the missing
// levels are made one at a time below the nearest one there is.
W32_TEST(HeldFolderTest, missingLevelsOutsideTheAnchorAreMadeBelowTheNearestThatExists)
{
    TempFolder profile;
    TempFolder elsewhere;
    const std::wstring folder = elsewhere.file(L"Quorvia\\update\\private");
    const HeldFolder::Opened refused = HeldFolder::open(profile.path(), folder, HeldFolder::Missing::refuse);
    W32_VERIFY(!refused.folder);
    W32_VERIFY(refused.missing);
    W32_VERIFY(!exists(elsewhere.file(L"Quorvia")));

    const HeldFolder::Opened created = HeldFolder::open(profile.path(), folder, HeldFolder::Missing::create);
    W32_VERIFY2(created.folder, win32test::utf8(created.result.error));
    W32_COMPARE(created.folder->path(), folder);
    W32_VERIFY(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    W32_VERIFY(created.folder->writeNewFile(L"setup.exe", "x", 1).ok());

    // A file on the way is no level.
    W32_VERIFY(TempFolder::writeFile(elsewhere.file(L"blocked"), "x"));
    const HeldFolder::Opened blocked =
        HeldFolder::open(profile.path(), elsewhere.file(L"blocked\\update"), HeldFolder::Missing::create);
    W32_VERIFY(!blocked.folder);
    W32_VERIFY(!blocked.missing);
}

// The record store's lock: one handle holds the lock file at a time, shares its deletion with
// none (nobody renames or deletes it, a second open of it is told in use), and removes it
// through its own handle; the name is free again once that handle closes.
W32_TEST(HeldFolderTest, aLockFileIsHeldOnceAndRemovedThroughItsOwnHandle)
{
    TempFolder folder;
    const auto held = hold(folder);
    constexpr auto whileOpen = HeldFolder::Removal::whileOpen;
    HeldFolder::OpenedFile first = held->openFile(L"servers.box.lock", whileOpen);
    W32_VERIFY2(first.handle.isValid(), win32test::utf8(first.result.error));
    const win32::SystemResult locked = win32::PlainFile::tryLockExclusive(first.handle.get());
    W32_VERIFY2(locked.ok(), win32test::utf8(locked.error));
    W32_VERIFY(win32::PlainFile::append(first.handle.get(), "1234\n", 5).ok());

    // Held: a second open is in use, and neither a rename nor a delete by name takes it away.
    HeldFolder::OpenedFile second = held->openFile(L"servers.box.lock", whileOpen);
    W32_VERIFY(!second.handle.isValid());
    W32_COMPARE(second.result.errorCode, win32::PlainFile::sharingViolationCode);
    W32_VERIFY(!MoveFileW(folder.file(L"servers.box.lock").c_str(), folder.file(L"moved.lock").c_str()));
    W32_VERIFY(!DeleteFileW(folder.file(L"servers.box.lock").c_str()));
    W32_VERIFY(!held->rename(L"servers.box.lock", L"moved.lock").ok());
    W32_COMPARE(held->inspect(L"moved.lock").kind, HeldFolder::Kind::missing);
    W32_VERIFY(held->namesFile(L"servers.box.lock", first.handle.get()));

    // Removed while still locked; the name goes with the handle, and the next open makes it anew.
    const win32::SystemResult removed = win32::PlainFile::deleteThrough(first.handle.get(), held->pathOf(L"servers.box.lock"));
    W32_VERIFY2(removed.ok(), win32test::utf8(removed.error));
    first.handle.reset();
    W32_COMPARE(held->inspect(L"servers.box.lock").kind, HeldFolder::Kind::missing);
    HeldFolder::OpenedFile third = held->openFile(L"servers.box.lock", whileOpen);
    W32_VERIFY2(third.handle.isValid(), win32test::utf8(third.result.error));
    W32_VERIFY(win32::PlainFile::tryLockExclusive(third.handle.get()).ok());
    W32_COMPARE(held->openFile(L"servers.box.lock", whileOpen).result.errorCode, win32::PlainFile::sharingViolationCode);
    W32_VERIFY(!MoveFileW(folder.file(L"servers.box.lock").c_str(), folder.file(L"moved.lock").c_str()));
    W32_VERIFY(win32::PlainFile::deleteThrough(third.handle.get(), held->pathOf(L"servers.box.lock")).ok());
    third.handle.reset();
    W32_COMPARE(held->inspect(L"servers.box.lock").kind, HeldFolder::Kind::missing);

    // A file opened to be removed by name later neither can be removed through its handle
    // nor lets anyone else remove it.
    HeldFolder::OpenedFile log = held->openFile(L"vpn_log.txt");
    W32_VERIFY(log.handle.isValid());
    W32_VERIFY(!win32::PlainFile::deleteThrough(log.handle.get(), held->pathOf(L"vpn_log.txt")).ok());
    W32_VERIFY(!DeleteFileW(folder.file(L"vpn_log.txt").c_str()));
}

// The levels opened by their path (the anchor, and those above a folder outside it) are judged
// by their names as well: a level the path would collapse ("...", ". ", " ") or take for a
// device ("nul.txt") refuses, and nothing is made where the collapsed path leads.
W32_TEST(HeldFolderTest, levelsOpenedByTheirPathAreJudgedByTheirNames)
{
    const std::wstring levels[] = {L"...", L". ", L" ", L"nul.txt", L"name.", L"Com1"};
    for (const std::wstring& level : levels) {
        const win32test::Row row("\"" + win32test::utf8(level) + "\"");
        TempFolder profile;
        TempFolder elsewhere;
        W32_VERIFY(CreateDirectoryW(elsewhere.file(L"a").c_str(), nullptr));
        for (const HeldFolder::Missing missing : {HeldFolder::Missing::refuse, HeldFolder::Missing::create}) {
            // Above a folder outside the anchor.
            const HeldFolder::Opened outside =
                HeldFolder::open(profile.path(), elsewhere.file(L"a\\" + level + L"\\update"), missing);
            W32_VERIFY(!outside.folder);
            // In the anchor itself.
            const std::wstring anchor = elsewhere.file(L"a\\" + level);
            const HeldFolder::Opened inAnchor = HeldFolder::open(anchor, anchor + L"\\update", missing);
            W32_VERIFY(!inAnchor.folder);
            W32_VERIFY(!HeldFolder::open(anchor, anchor, missing).folder);
        }
        W32_VERIFY(!exists(elsewhere.file(L"a\\update")));
        W32_VERIFY(!exists(elsewhere.file(L"update")));
    }
    // Plain levels above a folder outside the anchor still hold.
    TempFolder profile;
    TempFolder elsewhere;
    const HeldFolder::Opened plain =
        HeldFolder::open(profile.path(), elsewhere.file(L"a b\\.hidden\\update"), HeldFolder::Missing::create);
    W32_VERIFY2(plain.folder, win32test::utf8(plain.result.error));
}

// A device's name (with an extension, dots or spaces after it too) is a plain name relative to
// a held folder: every act refuses it, so no file that ordinary programs cannot open or delete
// is made, and nothing at such a name is acted on.
W32_TEST(HeldFolderTest, everyActRefusesADevicesName)
{
    const std::wstring names[] = {L"CON",  L"NUL",     L"nul.txt", L"COM1",  L"LPT1", L"CONIN$", L"conout$", L"PRN",
                                  L"AUX.", L"Com9.log", L"lpt3 ",  L"NUL .txt", L"COM\u00B9", L"CLOCK$", L"name.", L"name "};
    TempFolder folder;
    W32_VERIFY(TempFolder::writeFile(folder.file(L"plain.txt"), "x"));
    const auto held = hold(folder);
    for (const std::wstring& name : names) {
        const win32test::Row row(win32test::utf8(name));
        W32_COMPARE(held->inspect(name).kind, HeldFolder::Kind::other);
        W32_VERIFY(!held->createFolder(name).ok());
        W32_VERIFY(!held->createFolder(name, win32::FolderRights::ownerOnly).ok());
        W32_VERIFY(!held->checkEntryRights(name, win32::FolderRights::ownerOnly).ok());
        W32_VERIFY(!held->remove(name).ok());
        W32_VERIFY(!held->removeFolder(name).ok());
        W32_VERIFY(!held->rename(L"plain.txt", name).ok());
        W32_VERIFY(!held->rename(name, L"other.txt").ok());
        W32_VERIFY(!held->writeNewFile(name, "x", 1).ok());
        W32_VERIFY(!held->replace(L"plain.txt", name).ok());
        W32_VERIFY(!held->replace(name, L"plain.txt").ok());
        W32_VERIFY(!held->truncate(name).ok());
        W32_VERIFY(!held->openFile(name).handle.isValid());
        W32_VERIFY(!held->openFile(name, HeldFolder::Removal::whileOpen).handle.isValid());
        const HeldFolder::Contents read = held->readFile(name, 16);
        W32_VERIFY(!read.result.ok());
        W32_VERIFY(read.refused);
        W32_VERIFY(!held->moveAside(name, L"aside").ok());
        W32_VERIFY(!held->moveAside(L"plain.txt", name).ok());
        W32_VERIFY(!held->namesFile(name, held->nativeHandle()));
        W32_VERIFY(!hold(folder)->enter(name, HeldFolder::Missing::create).ok());
        W32_VERIFY(!HeldFolder::open(folder.path(), folder.file(name + L"\\below"), HeldFolder::Missing::create).folder);
    }
    // Only the plain file stands in the folder, untouched.
    std::vector<std::wstring> entries;
    WIN32_FIND_DATAW found = {};
    const HANDLE search = FindFirstFileW(folder.file(L"*").c_str(), &found);
    W32_VERIFY(search != INVALID_HANDLE_VALUE);
    do {
        const std::wstring entry = found.cFileName;
        if (entry != L"." && entry != L"..")
            entries.push_back(entry);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    W32_COMPARE(entries, std::vector<std::wstring>{L"plain.txt"});
    W32_COMPARE(TempFolder::readFile(folder.file(L"plain.txt")), std::string("x"));
}

// A lock file's handle counts only while its name leads to it: a name missing or given to
// another file does not name it.
W32_TEST(HeldFolderTest, namesFileTellsWhetherTheNameStillLeadsToTheHandle)
{
    TempFolder folder;
    const auto held = hold(folder);
    HeldFolder::OpenedFile lock = held->openFile(L"servers.lock", HeldFolder::Removal::whileOpen);
    W32_VERIFY2(lock.handle.isValid(), win32test::utf8(lock.result.error));
    W32_VERIFY(held->namesFile(L"servers.lock", lock.handle.get()));
    W32_VERIFY(!held->namesFile(L"other.lock", lock.handle.get()));

    W32_VERIFY(TempFolder::writeFile(folder.file(L"other.lock"), "x"));
    W32_VERIFY(!held->namesFile(L"other.lock", lock.handle.get()));
}

// What inspect says of an entry names that file: a second name of it the same, a copy another.
W32_TEST(HeldFolderTest, inspectGivesTheIdentityOfTheFileItself)
{
    TempFolder folder;
    W32_VERIFY(TempFolder::writeFile(folder.file(L"xray.exe"), "MZ"));
    W32_VERIFY(TempFolder::copyFile(folder.file(L"xray.exe"), folder.file(L"copy.exe")));
    W32_VERIFY(CreateHardLinkW(folder.file(L"second-name.exe").c_str(), folder.file(L"xray.exe").c_str(), nullptr));
    const auto held = hold(folder);
    const HeldFolder::Entry original = held->inspect(L"xray.exe");
    const HeldFolder::Entry copy = held->inspect(L"copy.exe");
    const HeldFolder::Entry secondName = held->inspect(L"second-name.exe");
    W32_COMPARE(secondName.fileIndex, original.fileIndex);
    W32_COMPARE(secondName.volumeSerial, original.volumeSerial);
    W32_VERIFY(copy.fileIndex != original.fileIndex);
}
