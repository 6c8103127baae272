#include "platform/windows/win32/HeldFile.h"
#include "platform/windows/win32/HeldFolder.h"
#include "support/win32/ChildProcess.h"
#include "support/win32/TempFolder.h"
#include "support/win32/Win32Test.h"

#include <algorithm>
#include <cctype>
#include <vector>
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

namespace {

// An engine that loads its library by name, from its own folder first, only when told (the
// go file appears), as tun2socks loads wintun.dll when it makes its adapter; it writes the
// loaded module's path and whether its functions are there into the answer file, then runs
// until it is ended.
int loadLibraryWhenTold(const std::vector<std::wstring>& arguments)
{
    const std::wstring& go = arguments.at(0);
    for (int pass = 0; GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES; ++pass) {
        if (pass == 1000)
            return 3;
        Sleep(20);
    }
    const HMODULE module = LoadLibraryW(arguments.at(2).c_str());
    if (!module)
        return 4;
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH + 1);
    const bool bound = GetProcAddress(module, "WintunCreateAdapter") != nullptr;
    if (!win32test::TempFolder::writeFile(arguments.at(1),
                                          win32test::utf8(std::wstring(path, length)) + (bound ? "\nbound\n" : "\nunbound\n")))
        return 5;
    Sleep(30000);
    return 0;
}
W32_CHILD_ROLE(loadLibraryWhenTold, loadLibraryWhenTold);

bool endsWithInsensitive(const std::string& text, const std::string& end)
{
    return text.size() >= end.size()
        && std::equal(end.rbegin(), end.rend(), text.rbegin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

} // namespace

// The engine folder and the library as the client holds them while its engine runs: every
// level from the anchor down, and each file. The engine, started from that folder, loads the
// library by name later; until then, and after, neither the library nor its folder can be
// renamed or replaced, so what it loads is the held file. Let go, they are the user's again.
W32_TEST(HeldFileTest, aLibraryAChildLoadsByNameIsTheHeldOne)
{
    win32test::TempFolder root;
    const std::wstring folder = root.file(L"xray_bin");
    W32_VERIFY(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring engine = folder + L"\\engine.exe";
    const std::wstring library = folder + L"\\wintun.dll";
    W32_VERIFY(win32test::TempFolder::copyFile(win32test::ownProgramPath(), engine));
    W32_VERIFY(win32test::TempFolder::copyFile(win32test::besideTheTests(L"wintun-standin\\wintun.dll"), library));
    const std::wstring theirs = root.file(L"theirs.dll");
    W32_VERIFY(win32test::TempFolder::writeFile(theirs, "the user's own library"));
    const std::wstring go = root.file(L"go");
    const std::wstring answer = root.file(L"answer.txt");

    win32::HeldFolder::Opened levels = win32::HeldFolder::open(root.path(), folder, win32::HeldFolder::Missing::refuse);
    W32_VERIFY2(levels.folder, win32test::utf8(levels.result.error));
    HeldFile::Opened heldEngine = HeldFile::open(engine, root.finalFile(L"xray_bin\\engine.exe"));
    W32_VERIFY2(heldEngine.file, win32test::utf8(heldEngine.error));
    HeldFile::Opened heldLibrary = HeldFile::open(library, root.finalFile(L"xray_bin\\wintun.dll"));
    W32_VERIFY2(heldLibrary.file, win32test::utf8(heldLibrary.error));

    std::wstring commandLine = L"\"" + engine + L"\" --role loadLibraryWhenTold \"" + go + L"\" \"" + answer + L"\" wintun.dll";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    W32_VERIFY(CreateProcessW(engine.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                              &startup, &started));
    const win32::UniqueHandle child(started.hProcess);
    const win32::UniqueHandle childThread(started.hThread);
    // Ended however the test ends, before the holds go.
    struct EndsChild
    {
        HANDLE process;
        void end() const
        {
            TerminateProcess(process, 9);
            WaitForSingleObject(process, 10000);
        }
        ~EndsChild() { end(); }
    } const ending{child.get()};

    const auto swapsFail = [&] {
        W32_VERIFY(!MoveFileExW(library.c_str(), root.file(L"moved.dll").c_str(), 0));
        W32_VERIFY(!MoveFileExW(theirs.c_str(), library.c_str(), MOVEFILE_REPLACE_EXISTING));
        W32_VERIFY(!DeleteFileW(library.c_str()));
        W32_VERIFY(!win32test::TempFolder::writeFile(library, "the user's own library"));
        W32_VERIFY(!MoveFileExW(folder.c_str(), root.file(L"xray_bin.moved").c_str(), 0));
    };
    swapsFail();

    W32_VERIFY(win32test::TempFolder::writeFile(go, "go"));
    std::string loaded;
    for (int pass = 0; pass < 500 && loaded.find("bound\n") == std::string::npos; ++pass) {
        if (WaitForSingleObject(child.get(), 20) == WAIT_OBJECT_0)
            break;
        const std::string text = win32test::TempFolder::readFile(answer);
        if (text.find("bound\n") != std::string::npos)
            loaded = text;
    }
    const std::string loadedPath = loaded.substr(0, loaded.find('\n'));
    W32_VERIFY2(endsWithInsensitive(loadedPath, "\\xray_bin\\wintun.dll"), loaded);
    W32_VERIFY2(loaded.find("\nbound\n") != std::string::npos, loaded);
    // Held until the engine has ended, not only until it has started or loaded.
    swapsFail();

    ending.end();
    heldLibrary.file.reset();
    heldEngine.file.reset();
    levels.folder.reset();
    W32_VERIFY(MoveFileExW(theirs.c_str(), library.c_str(), MOVEFILE_REPLACE_EXISTING));
    W32_VERIFY(MoveFileExW(folder.c_str(), root.file(L"xray_bin.moved").c_str(), 0));
}
