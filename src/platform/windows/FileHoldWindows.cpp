#include "platform/FileHold.h"

#include "platform/windows/win32/HeldFile.h"

#include <QDir>
#include <QFileInfo>

struct FileHold::Handle
{
    std::unique_ptr<win32::HeldFile> file;
};

FileHold::FileHold(QString path, std::unique_ptr<Handle> handle) : _path(std::move(path)), _handle(std::move(handle)) {}

FileHold::~FileHold() = default;

std::unique_ptr<FileHold> FileHold::open(const QString& path, QString* error)
{
    // The full path as given is where the file must be: one reached through a link or a
    // junction on the way (the system finds it elsewhere) refuses.
    const std::wstring native = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath())).toStdWString();
    win32::HeldFile::Opened opened = win32::HeldFile::open(native, native);
    if (!opened.file) {
        if (error)
            *error = QString::fromStdWString(opened.error);
        return nullptr;
    }
    auto handle = std::make_unique<Handle>();
    handle->file = std::move(opened.file);
    return std::unique_ptr<FileHold>(new FileHold(path, std::move(handle)));
}

qint64 FileHold::read(char* data, qint64 maxSize)
{
    return _handle->file->read(data, maxSize);
}

bool FileHold::rewind()
{
    return _handle->file->rewind();
}

bool FileHold::isStillAtPath() const
{
    return _handle->file->isAt(QDir::toNativeSeparators(_path).toStdWString());
}
