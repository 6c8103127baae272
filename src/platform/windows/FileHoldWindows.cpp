#include "platform/FileHold.h"

#include <QDir>
#include <algorithm>
#include <string>
#include <windows.h>

struct FileHold::Handle
{
    HANDLE file = INVALID_HANDLE_VALUE;
};

FileHold::FileHold(QString path, std::unique_ptr<Handle> handle) : _path(std::move(path)), _handle(std::move(handle)) {}

FileHold::~FileHold()
{
    if (_handle && _handle->file != INVALID_HANDLE_VALUE)
        CloseHandle(_handle->file);
}

std::unique_ptr<FileHold> FileHold::open(const QString& path, QString* error)
{
    const auto refuse = [&](const QString& why) -> std::unique_ptr<FileHold> {
        if (error)
            *error = why;
        return nullptr;
    };
    // Sharing read only: others may read and start the file, but nobody may write, delete or
    // rename it while this handle is open. The reparse point itself is opened, not its target.
    const HANDLE file = CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return refuse(QStringLiteral("Cannot open %1 (system error 0x%2)")
                          .arg(path)
                          .arg(quint32(GetLastError()), 8, 16, QLatin1Char('0')));
    auto handle = std::make_unique<Handle>();
    handle->file = file;
    std::unique_ptr<FileHold> hold(new FileHold(path, std::move(handle)));
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(file, &info))
        return refuse("Cannot look at " + path);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return refuse(path + " is a link");
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return refuse(path + " is not a plain file");
    if (info.nNumberOfLinks > 1)
        return refuse(path + " has other names (a hard link)");
    return hold;
}

qint64 FileHold::read(char* data, qint64 maxSize)
{
    DWORD got = 0;
    const DWORD chunk = DWORD(std::min<qint64>(maxSize, 1 << 24));
    if (!ReadFile(_handle->file, data, chunk, &got, nullptr))
        return -1;
    return qint64(got);
}

bool FileHold::rewind()
{
    LARGE_INTEGER start = {};
    return SetFilePointerEx(_handle->file, start, nullptr, FILE_BEGIN) != 0;
}
