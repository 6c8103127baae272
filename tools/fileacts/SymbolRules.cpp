#include "SymbolRules.h"

#include <regex>
#include <set>
#include <string_view>
#include <vector>

namespace {
// The C library and POSIX calls that take a name: they open, create, remove, rename, link,
// change or judge what stands at it.
const std::set<std::string> posixWrites = {
    "creat", "creat64", "remove", "rename", "renameat", "renameat2", "unlink", "unlinkat", "mkdir", "mkdirat", "rmdir",
    "chmod", "lchmod", "fchmodat", "chown", "lchown", "fchownat", "truncate", "truncate64", "link", "linkat", "symlink",
    "symlinkat", "mkfifo", "mkfifoat", "mknod", "mknodat", "__xmknod", "__xmknodat", "utime", "utimes", "lutimes",
    "utimensat", "futimesat", "mkstemp", "mkstemp64", "mkstemps", "mkstemps64", "mkostemp", "mkostemp64", "mkostemps",
    "mkostemps64", "mkdtemp", "tmpnam", "tempnam", "setxattr", "lsetxattr", "removexattr", "lremovexattr", "syscall"};
// Opens whose flags or mode say whether they read or write (judged at the call).
const std::set<std::string> posixOpens = {"open", "open64", "__open_2", "__open64_2", "openat", "openat64", "__openat_2",
                                          "__openat64_2", "fopen", "fopen64", "freopen", "freopen64"};
const std::set<std::string> posixLooks = {
    "stat", "stat64", "lstat", "lstat64", "__xstat", "__xstat64", "__lxstat", "__lxstat64", "fstatat", "fstatat64",
    "__fxstatat", "__fxstatat64", "statx", "access", "faccessat", "euidaccess", "eaccess", "readlink", "readlinkat",
    "realpath", "canonicalize_file_name", "opendir", "scandir", "scandir64", "ftw", "nftw", "nftw64", "name_to_handle_at"};
// Code loaded from a file by its name.
const std::set<std::string> posixLoads = {"dlopen", "dlmopen"};
// A program started by its name, or a command line handed to the shell.
const std::set<std::string> posixStarts = {"system", "popen", "posix_spawn", "posix_spawnp", "execv", "execve", "execvp",
                                           "execvpe", "execl", "execle", "execlp", "execveat"};

// The same of Win32 and of the C runtime of mingw-w64 (Microsoft's names with the underscore).
const std::set<std::string> win32Writes = {
    "_lcreat", "DeleteFileA", "DeleteFileW", "DeleteFileFromAppW", "DeleteFileTransactedA", "DeleteFileTransactedW",
    "MoveFileA", "MoveFileW", "MoveFileExA", "MoveFileExW", "MoveFileFromAppW", "MoveFileWithProgressA",
    "MoveFileWithProgressW", "MoveFileTransactedA", "MoveFileTransactedW", "ReplaceFileA", "ReplaceFileW",
    "ReplaceFileFromAppW", "CopyFileA", "CopyFileW", "CopyFileExA", "CopyFileExW", "CopyFile2", "CopyFileFromAppW",
    "CopyFileTransactedA", "CopyFileTransactedW", "CreateDirectoryA", "CreateDirectoryW", "CreateDirectoryExA",
    "CreateDirectoryExW", "CreateDirectoryFromAppW", "CreateDirectoryTransactedA", "CreateDirectoryTransactedW",
    "RemoveDirectoryA", "RemoveDirectoryW", "RemoveDirectoryFromAppW", "RemoveDirectoryTransactedA",
    "RemoveDirectoryTransactedW", "CreateHardLinkA", "CreateHardLinkW", "CreateHardLinkTransactedA",
    "CreateHardLinkTransactedW", "CreateSymbolicLinkA", "CreateSymbolicLinkW", "CreateSymbolicLinkTransactedA",
    "CreateSymbolicLinkTransactedW", "SetFileAttributesA", "SetFileAttributesW", "SetFileAttributesFromAppW",
    "SetFileAttributesTransactedA", "SetFileAttributesTransactedW", "SetFileSecurityA", "SetFileSecurityW",
    "SetNamedSecurityInfoA", "SetNamedSecurityInfoW", "TreeSetNamedSecurityInfoA", "TreeSetNamedSecurityInfoW",
    "EncryptFileA", "EncryptFileW", "DecryptFileA", "DecryptFileW", "SHCreateDirectory", "SHCreateDirectoryExA",
    "SHCreateDirectoryExW", "SHFileOperationA", "SHFileOperationW", "NtDeleteFile", "ZwDeleteFile", "_creat", "_wcreat",
    "remove", "_wremove", "rename", "_wrename", "_unlink", "unlink", "_wunlink", "_mkdir", "mkdir", "_wmkdir", "_rmdir",
    "rmdir", "_wrmdir", "_chmod", "chmod", "_wchmod", "truncate", "_mktemp", "_wmktemp", "_mktemp_s", "_wmktemp_s",
    "_tempnam", "_wtempnam", "mkstemp"};
// Opens whose access or mode says whether they read or write (judged at the call); the rest
// of the opens by name count as writes.
const std::set<std::string> win32Opens = {
    "CreateFileA", "CreateFileW", "CreateFile2", "CreateFile2FromAppW", "CreateFileFromAppW", "CreateFileTransactedA",
    "CreateFileTransactedW", "OpenFile", "_lopen", "NtCreateFile", "NtOpenFile", "ZwCreateFile", "ZwOpenFile", "_open",
    "_wopen", "_sopen", "_wsopen", "_sopen_s", "_wsopen_s", "fopen", "_wfopen", "fopen_s", "_wfopen_s", "freopen",
    "_wfreopen", "freopen_s", "_wfreopen_s", "_fsopen", "_wfsopen"};
const std::set<std::string> win32Looks = {
    "GetFileAttributesA", "GetFileAttributesW", "GetFileAttributesExA", "GetFileAttributesExW",
    "GetFileAttributesExFromAppW", "GetFileAttributesTransactedA", "GetFileAttributesTransactedW", "FindFirstFileA",
    "FindFirstFileW", "FindFirstFileExA", "FindFirstFileExW", "FindFirstFileExFromAppW", "FindFirstFileTransactedA",
    "FindFirstFileTransactedW", "FindFirstFileNameW", "FindFirstStreamW", "GetFileSecurityA", "GetFileSecurityW",
    "GetNamedSecurityInfoA", "GetNamedSecurityInfoW", "PathFileExistsA", "PathFileExistsW", "NtQueryAttributesFile",
    "NtQueryFullAttributesFile", "_access", "_waccess", "_access_s", "_waccess_s", "_stat", "_wstat", "_stat32",
    "_wstat32", "_stat64", "_wstat64", "_stati64", "_wstati64", "_stat32i64", "_wstat32i64", "_stat64i32", "_wstat64i32",
    "_findfirst", "_wfindfirst", "_findfirst32", "_wfindfirst32", "_findfirst64", "_wfindfirst64", "_findfirsti64",
    "_wfindfirsti64", "_findfirst64i32", "_wfindfirst64i32"};
// A library loaded by its name, or the folders a load by name searches changed.
const std::set<std::string> win32Loads = {"LoadLibraryA", "LoadLibraryW", "LoadLibraryExA", "LoadLibraryExW",
                                          "LoadPackagedLibrary", "LoadModule", "SetDllDirectoryA", "SetDllDirectoryW",
                                          "AddDllDirectory", "SetDefaultDllDirectories"};
// A program started by its name, or a name handed to the shell to open.
const std::set<std::string> win32Starts = {
    "ShellExecuteA", "ShellExecuteW", "ShellExecuteExA", "ShellExecuteExW", "CreateProcessA", "CreateProcessW",
    "CreateProcessAsUserA", "CreateProcessAsUserW", "CreateProcessWithLogonW", "CreateProcessWithTokenW", "WinExec",
    "system", "_wsystem", "_popen", "_wpopen", "_spawnl", "_wspawnl", "_spawnv", "_wspawnv", "_spawnlp", "_wspawnlp",
    "_spawnvp", "_wspawnvp", "_spawnle", "_wspawnle", "_spawnve", "_wspawnve", "_execl", "_wexecl", "_execv",
    "_wexecv", "_execlp", "_wexeclp", "_execvp", "_wexecvp", "_execle", "_wexecle", "_execve", "_wexecve"};

struct CallSets
{
    const std::set<std::string>& writes;
    const std::set<std::string>& opens;
    const std::set<std::string>& looks;
    const std::set<std::string>& loads;
    const std::set<std::string>& starts;
};

// A member (or constructor) of a class, the first parameters it must or must not take.
struct MemberRule
{
    std::regex name;
    std::string what;
    ActKind kind = ActKind::write;
    std::regex parameters = std::regex(".*"); // must match the "(...)" part
    bool parametersMustMatch = true;
    bool judgedAtCall = false; // the kind is the open mode of the call, a write when it cannot be read
};

const std::regex nameFirst(R"(\(QString const&.*)");

const std::vector<MemberRule>& memberRules()
{
    using enum ActKind;
    static const std::vector<MemberRule> rules = {
        // An open of a QFile is of the name it was given; only the opens of a handle are none.
        {std::regex("QFile::open"), "opens a file by its name", write, std::regex(R"(\((_IO_FILE|FILE|int)\b.*)"), false, true},
        // A QFile given a name: an open of it through a reference or a pointer is a virtual call,
        // which names no symbol, so the name it is given counts, as what its file opens files for.
        {std::regex("QFile::(QFile|setFileName)"), "names a file for an open by its name", write, nameFirst, true, true},
        {std::regex("QFile::(remove|rename|copy|link|moveToTrash|resize|setPermissions|setFileTime)"),
         "acts on a file by its name", write},
        {std::regex("QFile::(exists|permissions|symLinkTarget)"), "judges a file by its name", look},
        // A QFile's resize and rights of a name that is not open are acts on the name.
        {std::regex("QFileDevice::(resize|setPermissions|setFileTime)"), "acts on a file device that names a file", write},
        {std::regex("QFileDevice::permissions"), "judges a file device that names a file", look},
        {std::regex("QFileInfo::(exists|isFile|isDir|isSymLink|isSymbolicLink|isJunction|isShortcut|isAlias|isReadable|"
                    "isWritable|isExecutable|isHidden|isBundle|size|permission|permissions|owner|ownerId|group|groupId|"
                    "lastModified|lastRead|birthTime|metadataChangeTime|fileTime|canonicalFilePath|canonicalPath|"
                    "symLinkTarget|junctionTarget|readSymLink|refresh|stat)"),
         "judges a file by its name", look},
        {std::regex("QDir::(mkdir|mkpath|rmdir|rmpath|remove|rename|removeRecursively|setCurrent)"),
         "acts on a folder by its name", write},
        {std::regex("QDir::(exists|entryList|entryInfoList|count|isEmpty|canonicalPath|isReadable|refresh|cd|cdUp|"
                    "operator==|operator!=|operator\\[\\])"),
         "judges or lists a folder by its name", look},
        {std::regex("QDirIterator::QDirIterator|QDirListing::QDirListing"), "reads a folder by its name", look},
        // Made with a name (or one of their own): what they then do is by name. Their destructors only
        // end what the constructor began.
        {std::regex("(QSaveFile|QLockFile|QTemporaryFile|QTemporaryDir)::[^~].*"), "creates and removes files by name", write},
        // Settings in a file format keep a file by its name; the format is a value of the call.
        {std::regex("QSettings::QSettings"), "keeps settings in a file by its name", write,
         std::regex(R"(\((QString const&, )?QSettings::Format.*)")},
        {std::regex("QSettings::(setPath|setDefaultFormat)"), "keeps settings in a file by its name", write},
        {std::regex("(QImage|QPixmap)::save"), "saves an image by its file name", write, nameFirst},
        {std::regex("(QImage|QPixmap)::load"), "loads an image by its file name", read, nameFirst},
        {std::regex("QImage::QImage|QPixmap::QPixmap"), "loads an image by its file name", read, nameFirst},
        {std::regex("QImageWriter::(QImageWriter|setFileName)"), "writes an image by its file name", write, nameFirst},
        {std::regex("QImageReader::(QImageReader|setFileName|imageFormat)"), "reads an image by its file name", read, nameFirst},
        {std::regex("QIcon::(QIcon|addFile)"), "loads an icon by its file name", read, nameFirst},
        {std::regex("QProcess::(setStandardOutputFile|setStandardErrorFile)"), "opens a file by its name for a process", write},
        {std::regex("QProcess::setStandardInputFile"), "opens a file by its name for a process", read},
        // A program named by its path, started: the platform's launcher and command runner start
        // every process the client starts.
        {std::regex("QProcess::(start|startDetached|startCommand|setProgram|execute|open)"), "starts a program by its name", start},
        {std::regex("QDesktopServices::openUrl"), "hands a URL to the shell to open: a file URL runs what stands at the name",
         start},
        // A library, a plugin, a view, a font, a translation or a resource taken from a file by its
        // name (their forms from bytes in memory are none).
        {std::regex("QLibrary::(QLibrary|setFileName|setFileNameAndVersion|load|resolve)"), "loads a library by its name", load},
        {std::regex("QPluginLoader::(QPluginLoader|setFileName|load|instance)"), "loads a plugin by its name", load},
        {std::regex("QQmlApplicationEngine::(QQmlApplicationEngine|load)"), "loads a view from a URL, a file by its name for a file URL",
         load, std::regex(R"(\((QUrl|QString) const&.*)")},
        {std::regex("QQmlComponent::(QQmlComponent|loadUrl)"), "loads a view from a URL, a file by its name for a file URL", load,
         std::regex(R"(\(QQmlEngine\*, (QUrl|QString) const&.*|\((QUrl|QString) const&.*)")},
        {std::regex("QQmlEngine::(addImportPath|setImportPathList|addPluginPath|setPluginPathList|importPlugin)"),
         "loads views and plugins from a folder by its name", load},
        {std::regex("QFontDatabase::addApplicationFont"), "loads a font by its file name", load},
        {std::regex("QTranslator::load"), "loads a translation by its file name", load,
         std::regex(R"(\(unsigned char const\*.*)"), false},
        {std::regex("QResource::registerResource"), "loads a resource file by its name", load, nameFirst},
        // A put to a file URL writes the file by its name (a file URL's get is a read).
        {std::regex("QNetworkAccessManager::put"), "writes a file by its name for a file URL", write},
        // On POSIX systems the server's socket is a file, removed by its name.
        {std::regex("QLocalServer::removeServer"), "removes a socket file by its name", write},
        // A file URL is made for an act by URL: a view or the shell then reads or opens the name.
        {std::regex("QUrl::fromLocalFile"), "makes a file URL, which a view or the shell reads again by its name", read},
        {std::regex("std::basic_filebuf<.*>::open"), "opens a file by its name", write},
        {std::regex("std::(__cxx11::)?basic_ifstream<.*>::(basic_ifstream|open)"), "opens a file by its name for reading", read,
         std::regex(R"(\((char const\*|wchar_t const\*|std::(__cxx11::)?basic_string|std::filesystem).*)")},
        {std::regex("std::(__cxx11::)?basic_(o)?fstream<.*>::(basic_(o)?fstream|open)"), "opens a file by its name", write,
         std::regex(R"(\((char const\*|wchar_t const\*|std::(__cxx11::)?basic_string|std::filesystem).*)")},
    };
    return rules;
}

// What std::filesystem has that does not touch the disk: the path type and its helpers.
const std::regex filesystemPathOnly("std::(experimental::)?filesystem::(__cxx11::)?(path|u8path|absolute|hash_value|swap|"
                                    "operator[^:]*|filesystem_error|__detail)(::.*)?");
// What only judges or lists what stands at a name.
const std::regex filesystemLooks("std::(experimental::)?filesystem::(__cxx11::)?(exists|is_[a-z_]+|status|symlink_status|"
                                 "file_size|canonical|weakly_canonical|equivalent|read_symlink|hard_link_count|space|"
                                 "directory_iterator|recursive_directory_iterator|directory_entry)(::.*)?");
const std::regex filesystemAny("std::(experimental::)?filesystem::.*");

// The qualified name and the parameters "(...)" of a demangled function symbol.
std::pair<std::string, std::string> split(const std::string& symbol)
{
    int depth = 0;
    for (std::size_t i = 0; i < symbol.size(); ++i) {
        if (symbol.compare(i, 8, "operator") == 0) {
            i += 8;
            if (symbol.compare(i, 2, "()") == 0)
                ++i;
            else
                while (i < symbol.size() && std::string_view("<>=!+-*/%&|^~[],").find(symbol[i]) != std::string_view::npos)
                    ++i;
            --i;
            continue;
        }
        const char c = symbol[i];
        if (c == '<')
            ++depth;
        else if (c == '>')
            --depth;
        else if (c == '(' && depth == 0)
            return {symbol.substr(0, i), symbol.substr(i)};
    }
    return {symbol, {}};
}
} // namespace

std::optional<SymbolRules::Act> SymbolRules::actOf(const std::string& raw, System system)
{
    std::string symbol = raw;
    if (symbol.rfind("__imp_", 0) == 0)
        symbol = symbol.substr(6);
    if (symbol.find('(') == std::string::npos && symbol.find("::") == std::string::npos) {
        static const CallSets posix{posixWrites, posixOpens, posixLooks, posixLoads, posixStarts};
        static const CallSets win32{win32Writes, win32Opens, win32Looks, win32Loads, win32Starts};
        const CallSets& calls = system == System::host ? posix : win32;
        if (calls.writes.count(symbol))
            return Act{symbol, "acts on what stands at a name", ActKind::write};
        if (calls.opens.count(symbol))
            return Act{symbol, "opens what stands at a name", ActKind::write, true};
        if (calls.looks.count(symbol))
            return Act{symbol, "judges what stands at a name", ActKind::look};
        if (calls.loads.count(symbol))
            return Act{symbol, "loads a library by its name", ActKind::load};
        if (calls.starts.count(symbol))
            return Act{symbol, "starts a program by its name", ActKind::start};
        return std::nullopt;
    }
    const auto [name, parameters] = split(symbol);
    for (const MemberRule& rule : memberRules()) {
        if (std::regex_match(name, rule.name) && std::regex_match(parameters, rule.parameters) == rule.parametersMustMatch)
            return Act{name, rule.what, rule.kind, rule.judgedAtCall};
    }
    if (std::regex_match(name, filesystemAny) && !std::regex_match(name, filesystemPathOnly)) {
        if (std::regex_match(name, filesystemLooks))
            return Act{name, "judges a file by its name", ActKind::look};
        return Act{name, "acts on a file by its name", ActKind::write};
    }
    return std::nullopt;
}
