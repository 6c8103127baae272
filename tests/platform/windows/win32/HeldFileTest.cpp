#include "platform/windows/win32/HeldFile.h"
#include "support/win32/TempFolder.h"
#include "support/win32/Win32Test.h"

#include <windows.h>

using win32::HeldFile;

namespace {

std::string readAll(HeldFile& file)
{
    std::string bytes;
    char buffer[7];
    for (std::int64_t got = 0; (got = file.read(buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, std::size_t(got));
    return bytes;
}

bool contains(const std::wstring& text, const std::wstring& part)
{
    return text.find(part) != std::wstring::npos;
}

} // namespace

W32_TEST(HeldFileTest, readsAndRereadsTheFileItHolds)
{
    win32test::TempFolder folder;
    const std::wstring path = folder.file(L"engine.exe");
    W32_VERIFY(win32test::TempFolder::writeFile(path, "checked bytes of the engine"));

    HeldFile::Opened opened = HeldFile::open(path, folder.finalFile(L"engine.exe"));
    W32_VERIFY2(opened.file, win32test::utf8(opened.error));
    W32_COMPARE(readAll(*opened.file), std::string("checked bytes of the engine"));
    W32_VERIFY(opened.file->rewind());
    W32_COMPARE(readAll(*opened.file), std::string("checked bytes of the engine"));
    // Others may still read (and so start) it.
    W32_COMPARE(win32test::TempFolder::readFile(path), std::string("checked bytes of the engine"));
    W32_VERIFY(!win32test::TempFolder::writeFile(path, "swapped"));
}

W32_TEST(HeldFileTest, refusesWhatIsNoPlainFileOfOneName)
{
    win32test::TempFolder folder;
    const std::wstring plain = folder.file(L"plain.bin");
    W32_VERIFY(win32test::TempFolder::writeFile(plain, "x"));
    const std::wstring hardLink = folder.file(L"second-name.bin");
    W32_VERIFY(CreateHardLinkW(hardLink.c_str(), plain.c_str(), nullptr));
    const std::wstring subfolder = folder.file(L"folder");
    W32_VERIFY(CreateDirectoryW(subfolder.c_str(), nullptr));
    const std::wstring alone = folder.file(L"alone.bin");
    W32_VERIFY(win32test::TempFolder::writeFile(alone, "x"));

    struct Case
    {
        const char* name;
        std::wstring path;
        std::wstring expected;
        std::wstring reason;
    };
    const Case cases[] = {
        {"missing", folder.file(L"missing.bin"), folder.finalFile(L"missing.bin"), L"Cannot open "},
        {"hard link", hardLink, folder.finalFile(L"second-name.bin"), L"has other names (a hard link)"},
        {"folder", subfolder, folder.finalFile(L"folder"), L"Cannot open "},
        {"found elsewhere", alone, folder.finalFile(L"other.bin"), L"was reached through a link"},
        {"no place given", alone, L"", L"no place to find it at was given"},
    };
    for (const Case& refused : cases) {
        win32test::Row row(refused.name);
        const HeldFile::Opened opened = HeldFile::open(refused.path, refused.expected);
        W32_VERIFY(!opened.file);
        W32_VERIFY2(contains(opened.error, refused.reason), win32test::utf8(opened.error));
    }
}

W32_TEST(HeldFileTest, refusesASymbolicLink)
{
    win32test::TempFolder folder;
    const std::wstring target = folder.file(L"target.bin");
    W32_VERIFY(win32test::TempFolder::writeFile(target, "x"));
    const std::wstring link = folder.file(L"link.bin");
    if (!win32test::makeSymbolicLink(link, target))
        win32test::skip("this system makes no symbolic links that it shows as links (Wine answers success and makes none)");
    const HeldFile::Opened opened = HeldFile::open(link, folder.finalFile(L"link.bin"));
    W32_VERIFY(!opened.file);
    W32_VERIFY2(contains(opened.error, L" is a link"), win32test::utf8(opened.error));
}

// An engine's configuration, held from its write on: the engine may open it as it reads any
// file (for reading, sharing reads and writes), but no second writer may, not even one that
// shares everything, and nobody may delete it or move another file over it. Once let go, it
// is the user's file again.
W32_TEST(HeldFileTest, aHeldConfigurationRefusesASecondWriter)
{
    win32test::TempFolder folder;
    const std::wstring config = folder.file(L"config.json");
    const std::string written = "{\"log\":{\"loglevel\":\"warning\"}}";
    W32_VERIFY(win32test::TempFolder::writeFile(config, written));
    const std::wstring theirs = folder.file(L"theirs.json");
    W32_VERIFY(win32test::TempFolder::writeFile(theirs, "{\"log\":{\"access\":\"C:\\\\Windows\\\\evil\"}}"));

    HeldFile::Opened opened = HeldFile::open(config, folder.finalFile(L"config.json"));
    W32_VERIFY2(opened.file, win32test::utf8(opened.error));

    const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    struct Writer
    {
        const char* name;
        DWORD access;
        DWORD disposition;
    };
    const Writer writers[] = {
        {"open for writing", GENERIC_WRITE, OPEN_EXISTING},
        {"open for appending", FILE_APPEND_DATA, OPEN_EXISTING},
        {"truncate on open", GENERIC_WRITE, TRUNCATE_EXISTING},
        {"create anew over it", GENERIC_WRITE, CREATE_ALWAYS},
    };
    for (const Writer& writer : writers) {
        win32test::Row row(writer.name);
        HANDLE raw = CreateFileW(config.c_str(), writer.access, shareAll, nullptr, writer.disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = GetLastError();
        const win32::UniqueHandle second(raw);
        W32_VERIFY(!second.isValid());
        W32_COMPARE(error, DWORD(ERROR_SHARING_VIOLATION));
    }
    W32_VERIFY(!DeleteFileW(config.c_str()));
    W32_VERIFY(!MoveFileExW(theirs.c_str(), config.c_str(), MOVEFILE_REPLACE_EXISTING));
    W32_COMPARE(readAll(*opened.file), written);
    W32_VERIFY(opened.file->isAt(config));
    W32_VERIFY(!opened.file->isAt(theirs));
    W32_VERIFY(!opened.file->isAt(folder.file(L"missing.json")));

    // The engine reads it.
    win32::UniqueHandle engine(CreateFileW(config.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    W32_VERIFY(engine.isValid());
    char buffer[64] = {};
    DWORD got = 0;
    W32_VERIFY(ReadFile(engine.get(), buffer, sizeof buffer, &got, nullptr));
    W32_COMPARE(std::string(buffer, got), written);
    engine.reset();

    opened.file.reset();
    W32_VERIFY(win32test::TempFolder::writeFile(config, "the user's again"));
}

// run-under-wine.sh makes a folder reached through a link of the host's file system, which Wine
// shows as a plain folder: only the system's own path of the file gives the link away.
W32_TEST(HeldFileTest, aFileReachedThroughALinkOnTheWayIsRefused)
{
    wchar_t link[MAX_PATH + 1] = {};
    wchar_t target[MAX_PATH + 1] = {};
    if (GetEnvironmentVariableW(L"QUORVIA_WIN32_LINKED_FOLDER", link, MAX_PATH + 1) == 0
        || GetEnvironmentVariableW(L"QUORVIA_WIN32_LINK_TARGET", target, MAX_PATH + 1) == 0)
        win32test::skip("run-under-wine.sh makes the linked folder; this run has none");
    const std::wstring throughLink = std::wstring(link) + L"\\xray.exe";
    W32_VERIFY(win32test::TempFolder::writeFile(throughLink, "engine"));

    {
        const HeldFile::Opened refused = HeldFile::open(throughLink, throughLink);
        W32_VERIFY(!refused.file);
        W32_VERIFY2(contains(refused.error, L"was reached through a link"), win32test::utf8(refused.error));
        const HeldFile::Opened found = HeldFile::open(throughLink, std::wstring(target) + L"\\xray.exe");
        W32_VERIFY2(found.file, win32test::utf8(found.error));
    }
    W32_VERIFY(DeleteFileW(throughLink.c_str()));
}

// The temporary folder is often given with 8.3 components; the system's final path never is.
W32_TEST(HeldFileTest, aFileNamedByItsShortNameIsFoundWhereItIs)
{
    win32test::TempFolder folder;
    const std::wstring longFolder = folder.file(L"a folder with a long name");
    W32_VERIFY(CreateDirectoryW(longFolder.c_str(), nullptr));
    const std::wstring path = longFolder + L"\\the installer of the update.exe";
    W32_VERIFY(win32test::TempFolder::writeFile(path, "installer"));
    wchar_t shortPath[MAX_PATH + 1] = {};
    const DWORD length = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH || std::wstring(shortPath) == path)
        win32test::skip("this file system gives no short names");

    {
        const HeldFile::Opened opened = HeldFile::open(shortPath, shortPath);
        W32_VERIFY2(opened.file, win32test::utf8(opened.error));
    }
    W32_VERIFY(DeleteFileW(path.c_str()));
}
