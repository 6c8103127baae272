#include "platform/SafeFileSystem.h"

#include <QDir>
#include <algorithm>
#include <string>
#include <windows.h>

namespace {
std::wstring native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

bool fail(QString* error, const QString& what, DWORD code)
{
    if (error)
        *error = what + QStringLiteral(" (system error 0x%1)").arg(quint32(code), 8, 16, QLatin1Char('0'));
    return false;
}

// The number of names of the file itself, looked at without following a reparse point.
qint64 linkCountOf(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    BY_HANDLE_FILE_INFORMATION info = {};
    const qint64 count = GetFileInformationByHandle(file, &info) ? qint64(info.nNumberOfLinks) : 1;
    CloseHandle(file);
    return count;
}
} // namespace

SafeFileSystem::Entry SafeFileSystem::inspect(const QString& path)
{
    Entry entry;
    const std::wstring name = native(path);
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return entry;
        entry.kind = Kind::other;
        fail(&entry.error, "Cannot look at " + path, code);
        return entry;
    }
    // Symbolic links, junctions and mount points all carry the reparse-point attribute.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        entry.kind = Kind::link;
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        entry.kind = Kind::folder;
    else
        entry.kind = Kind::file;
    entry.size = (qint64(data.nFileSizeHigh) << 32) | qint64(data.nFileSizeLow);
    if (entry.kind == Kind::file)
        entry.linkCount = linkCountOf(name);
    return entry;
}

bool SafeFileSystem::removeLink(const QString& path, QString* error)
{
    const std::wstring name = native(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail(error, "Cannot remove the link " + path, GetLastError());
    // Both calls remove the reparse point itself; the folder or file it names stays.
    const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(name.c_str())
                                                                 : DeleteFileW(name.c_str());
    if (!removed)
        return fail(error, "Cannot remove the link " + path, GetLastError());
    return true;
}

bool SafeFileSystem::removeFile(const QString& path, QString* error)
{
    if (!DeleteFileW(native(path).c_str()))
        return fail(error, "Cannot remove " + path, GetLastError());
    return true;
}

bool SafeFileSystem::createFolder(const QString& path, QString* error)
{
    if (!CreateDirectoryW(native(path).c_str(), nullptr))
        return fail(error, "Cannot create folder " + path, GetLastError());
    return true;
}

bool SafeFileSystem::writeNewFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions,
                                  QString* error)
{
    // The folder's inherited access rules apply; the permission bits have no meaning here.
    Q_UNUSED(permissions);
    const std::wstring name = native(path);
    // CREATE_NEW fails on anything at path, a link included, so nothing is followed.
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail(error, "Cannot create " + path, GetLastError());
    // A file we created and could not finish is not left behind.
    const auto abandon = [&](const QString& what) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        DeleteFileW(name.c_str());
        return fail(error, what, code);
    };
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const DWORD chunk = DWORD(std::min<qint64>(left, 1 << 24));
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0)
            return abandon("Cannot write " + path);
        data += written;
        left -= written;
    }
    if (!FlushFileBuffers(file))
        return abandon("Cannot finish " + path);
    CloseHandle(file);
    return true;
}

bool SafeFileSystem::replace(const QString& from, const QString& to, QString* error)
{
    // Replaces the name at `to` itself; a running program's file refuses with access denied.
    if (!MoveFileExW(native(from).c_str(), native(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(error, "Cannot replace " + to, GetLastError());
    return true;
}
