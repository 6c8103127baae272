#include "SymbolRules.h"

#include <regex>
#include <set>
#include <string_view>
#include <vector>

namespace {
// The C library and POSIX calls that take a name: they open, create, remove, rename, link,
// change or judge what stands at it.
const std::set<std::string> posixCalls = {
    "open", "open64", "__open_2", "__open64_2", "openat", "openat64", "__openat_2", "__openat64_2", "creat", "creat64",
    "fopen", "fopen64", "freopen", "freopen64", "remove", "rename", "renameat", "renameat2", "unlink", "unlinkat",
    "mkdir", "mkdirat", "rmdir", "chmod", "lchmod", "fchmodat", "chown", "lchown", "fchownat", "truncate", "truncate64",
    "link", "linkat", "symlink", "symlinkat", "mkfifo", "mkfifoat", "mknod", "mknodat", "__xmknod", "__xmknodat",
    "utime", "utimes", "lutimes", "utimensat", "futimesat", "mkstemp", "mkstemp64", "mkstemps", "mkstemps64", "mkostemp",
    "mkostemp64", "mkostemps", "mkostemps64", "mkdtemp", "tmpnam", "tempnam", "stat", "stat64", "lstat", "lstat64",
    "__xstat", "__xstat64", "__lxstat", "__lxstat64", "fstatat", "fstatat64", "__fxstatat", "__fxstatat64", "statx",
    "access", "faccessat", "euidaccess", "eaccess", "readlink", "readlinkat", "realpath", "canonicalize_file_name",
    "opendir", "scandir", "scandir64", "ftw", "nftw", "nftw64", "name_to_handle_at", "setxattr", "lsetxattr",
    "removexattr", "lremovexattr", "syscall"};

// The same of Win32 and of the C runtime of mingw-w64 (Microsoft's names with the underscore).
const std::set<std::string> win32Calls = {
    "CreateFileA", "CreateFileW", "CreateFile2", "CreateFile2FromAppW", "CreateFileFromAppW", "CreateFileTransactedA",
    "CreateFileTransactedW", "OpenFile", "_lopen", "_lcreat", "DeleteFileA", "DeleteFileW", "DeleteFileFromAppW",
    "DeleteFileTransactedA", "DeleteFileTransactedW", "MoveFileA", "MoveFileW", "MoveFileExA", "MoveFileExW",
    "MoveFileFromAppW", "MoveFileWithProgressA", "MoveFileWithProgressW", "MoveFileTransactedA", "MoveFileTransactedW",
    "ReplaceFileA", "ReplaceFileW", "ReplaceFileFromAppW", "CopyFileA", "CopyFileW", "CopyFileExA", "CopyFileExW",
    "CopyFile2", "CopyFileFromAppW", "CopyFileTransactedA", "CopyFileTransactedW", "CreateDirectoryA", "CreateDirectoryW",
    "CreateDirectoryExA", "CreateDirectoryExW", "CreateDirectoryFromAppW", "CreateDirectoryTransactedA",
    "CreateDirectoryTransactedW", "RemoveDirectoryA", "RemoveDirectoryW", "RemoveDirectoryFromAppW",
    "RemoveDirectoryTransactedA", "RemoveDirectoryTransactedW", "CreateHardLinkA", "CreateHardLinkW",
    "CreateHardLinkTransactedA", "CreateHardLinkTransactedW", "CreateSymbolicLinkA", "CreateSymbolicLinkW",
    "CreateSymbolicLinkTransactedA", "CreateSymbolicLinkTransactedW", "SetFileAttributesA", "SetFileAttributesW",
    "SetFileAttributesFromAppW", "SetFileAttributesTransactedA", "SetFileAttributesTransactedW", "GetFileAttributesA",
    "GetFileAttributesW", "GetFileAttributesExA", "GetFileAttributesExW", "GetFileAttributesExFromAppW",
    "GetFileAttributesTransactedA", "GetFileAttributesTransactedW", "FindFirstFileA", "FindFirstFileW",
    "FindFirstFileExA", "FindFirstFileExW", "FindFirstFileExFromAppW", "FindFirstFileTransactedA",
    "FindFirstFileTransactedW", "FindFirstFileNameW", "FindFirstStreamW", "SetFileSecurityA", "SetFileSecurityW",
    "GetFileSecurityA", "GetFileSecurityW", "SetNamedSecurityInfoA", "SetNamedSecurityInfoW", "GetNamedSecurityInfoA",
    "GetNamedSecurityInfoW", "TreeSetNamedSecurityInfoA", "TreeSetNamedSecurityInfoW", "EncryptFileA", "EncryptFileW",
    "DecryptFileA", "DecryptFileW", "SHCreateDirectory", "SHCreateDirectoryExA", "SHCreateDirectoryExW",
    "SHFileOperationA", "SHFileOperationW", "PathFileExistsA", "PathFileExistsW", "NtCreateFile", "NtOpenFile",
    "ZwCreateFile", "ZwOpenFile", "NtDeleteFile", "ZwDeleteFile", "NtQueryAttributesFile", "NtQueryFullAttributesFile",
    "_open", "_wopen", "_sopen", "_wsopen", "_sopen_s", "_wsopen_s", "_creat", "_wcreat", "fopen", "_wfopen", "fopen_s",
    "_wfopen_s", "freopen", "_wfreopen", "freopen_s", "_wfreopen_s", "_fsopen", "_wfsopen", "remove", "_wremove",
    "rename", "_wrename", "_unlink", "unlink", "_wunlink", "_mkdir", "mkdir", "_wmkdir", "_rmdir", "rmdir", "_wrmdir",
    "_chmod", "chmod", "_wchmod", "_access", "_waccess", "_access_s", "_waccess_s", "_stat", "_wstat", "_stat32",
    "_wstat32", "_stat64", "_wstat64", "_stati64", "_wstati64", "_stat32i64", "_wstat32i64", "_stat64i32", "_wstat64i32",
    "_findfirst", "_wfindfirst", "_findfirst32", "_wfindfirst32", "_findfirst64", "_wfindfirst64", "_findfirsti64",
    "_wfindfirsti64", "_findfirst64i32", "_wfindfirst64i32", "truncate", "_mktemp", "_wmktemp", "_mktemp_s",
    "_wmktemp_s", "_tempnam", "_wtempnam", "mkstemp"};

// A member (or constructor) of a class, the first parameters it must or must not take.
struct MemberRule
{
    std::regex name;
    std::string what;
    std::regex parameters = std::regex(".*"); // must match the "(...)" part
    bool parametersMustMatch = true;
};

const std::vector<MemberRule>& memberRules()
{
    static const std::vector<MemberRule> rules = {
        // An open of a QFile is of the name it was given; only the opens of a handle are none.
        {std::regex("QFile::open"), "opens a file by its name", std::regex(R"(\((_IO_FILE|FILE|int)\b.*)"), false},
        // A QFile given a name: an open of it through a reference or a pointer is a virtual call,
        // which names no symbol, so the name it is given counts.
        {std::regex("QFile::(QFile|setFileName)"), "names a file for an open by its name", std::regex(R"(\(QString const&.*)")},
        {std::regex("QFile::(exists|remove|rename|copy|link|moveToTrash|resize|setPermissions|permissions|symLinkTarget|"
                    "setFileTime)"),
         "acts on or judges a file by its name"},
        // A QFile's resize and rights of a name that is not open are acts on the name.
        {std::regex("QFileDevice::(resize|setPermissions|permissions|setFileTime)"), "acts on a file device that names a file"},
        {std::regex("QFileInfo::(exists|isFile|isDir|isSymLink|isSymbolicLink|isJunction|isShortcut|isAlias|isReadable|"
                    "isWritable|isExecutable|isHidden|isBundle|size|permission|permissions|owner|ownerId|group|groupId|"
                    "lastModified|lastRead|birthTime|metadataChangeTime|fileTime|canonicalFilePath|canonicalPath|"
                    "symLinkTarget|junctionTarget|readSymLink|refresh|stat)"),
         "judges a file by its name"},
        {std::regex("QDir::(exists|mkdir|mkpath|rmdir|rmpath|remove|rename|removeRecursively|entryList|entryInfoList|count|"
                    "isEmpty|canonicalPath|isReadable|refresh|cd|cdUp|setCurrent|operator==|operator!=|operator\\[\\])"),
         "acts on or judges a folder by its name"},
        {std::regex("QDirIterator::QDirIterator|QDirListing::QDirListing"), "reads a folder by its name"},
        // Made with a name (or one of their own): what they then do is by name. Their destructors only
        // end what the constructor began.
        {std::regex("(QSaveFile|QLockFile|QTemporaryFile|QTemporaryDir)::[^~].*"), "creates and removes files by name"},
        {std::regex("QSettings::QSettings"), "keeps settings in a file by its name", std::regex(R"(\(QString const&, QSettings::Format.*)")},
        {std::regex("QSettings::setPath"), "keeps settings in a file by its name"},
        {std::regex("(QImage|QPixmap)::(load|save)"), "loads or saves an image by its file name", std::regex(R"(\(QString const&.*)")},
        {std::regex("QImage::QImage|QPixmap::QPixmap"), "loads an image by its file name", std::regex(R"(\(QString const&.*)")},
        {std::regex("(QImageWriter|QImageReader)::(QImageWriter|QImageReader|setFileName|imageFormat)"),
         "reads or writes an image by its file name", std::regex(R"(\(QString const&.*)")},
        {std::regex("QIcon::(QIcon|addFile)"), "loads an icon by its file name", std::regex(R"(\(QString const&.*)")},
        {std::regex("QProcess::(setStandardOutputFile|setStandardErrorFile|setStandardInputFile)"),
         "opens a file by its name for a process"},
        {std::regex("std::basic_filebuf<.*>::open"), "opens a file by its name"},
        {std::regex("std::(__cxx11::)?basic_(i|o)?fstream<.*>::(basic_(i|o)?fstream|open)"), "opens a file by its name",
         std::regex(R"(\((char const\*|wchar_t const\*|std::(__cxx11::)?basic_string|std::filesystem).*)")},
    };
    return rules;
}

// What std::filesystem has that does not touch the disk: the path type and its helpers.
const std::regex filesystemPathOnly("std::(experimental::)?filesystem::(__cxx11::)?(path|u8path|absolute|hash_value|swap|"
                                    "operator[^:]*|filesystem_error|__detail)(::.*)?");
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
        const std::set<std::string>& calls = system == System::host ? posixCalls : win32Calls;
        if (calls.count(symbol))
            return Act{symbol, "acts on or judges what stands at a name"};
        return std::nullopt;
    }
    const auto [name, parameters] = split(symbol);
    for (const MemberRule& rule : memberRules()) {
        if (std::regex_match(name, rule.name) && std::regex_match(parameters, rule.parameters) == rule.parametersMustMatch)
            return Act{name, rule.what};
    }
    if (std::regex_match(name, filesystemAny) && !std::regex_match(name, filesystemPathOnly))
        return Act{name, "acts on or judges a file by its name"};
    return std::nullopt;
}
