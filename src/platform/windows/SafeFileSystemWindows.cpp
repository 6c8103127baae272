/*
 * Carries the Qt-facing file operations over to win32::SafeFiles, which does the actual work.
 * Paths go in as native wide strings, and results come back as a bool with optional error text, or
 * as an Entry for inspect. No state is kept between calls.
 */
#include "platform/SafeFileSystem.h"

#include "platform/windows/win32/SafeFiles.h"

#include <QDir>

namespace {
std::wstring native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

bool passOn(const win32::SystemResult& result, QString* error)
{
    // The error text is written only on failure, so after a success the caller's string still
    // holds what it held before. A null pointer means the caller doesn't want the text.
    if (!result.ok() && error)
        *error = QString::fromStdWString(result.error);
    return result.ok();
}

SafeFileSystem::Kind kindOf(win32::SafeFiles::Kind kind)
{
    // There is no default label, so compilers can warn when a kind is added without a mapping. A
    // value outside the list ends as other.
    switch (kind) {
    case win32::SafeFiles::Kind::missing:
        return SafeFileSystem::Kind::missing;
    case win32::SafeFiles::Kind::file:
        return SafeFileSystem::Kind::file;
    case win32::SafeFiles::Kind::folder:
        return SafeFileSystem::Kind::folder;
    case win32::SafeFiles::Kind::link:
        return SafeFileSystem::Kind::link;
    case win32::SafeFiles::Kind::other:
        break;
    }
    return SafeFileSystem::Kind::other;
}
} // namespace

SafeFileSystem::Entry SafeFileSystem::inspect(const QString& path)
{
    const win32::SafeFiles::Entry found = win32::SafeFiles::inspect(native(path));
    Entry entry;
    entry.kind = kindOf(found.kind);
    entry.size = found.size;
    entry.linkCount = found.linkCount;
    // inspect has no bool result, so a failure can be told only from this text.
    entry.error = QString::fromStdWString(found.error);
    return entry;
}

bool SafeFileSystem::removeLink(const QString& path, QString* error)
{
    return passOn(win32::SafeFiles::removeLink(native(path)), error);
}

bool SafeFileSystem::removeFile(const QString& path, QString* error)
{
    return passOn(win32::SafeFiles::removeFile(native(path)), error);
}

bool SafeFileSystem::createFolder(const QString& path, QString* error)
{
    return passOn(win32::SafeFiles::createFolder(native(path)), error);
}

bool SafeFileSystem::writeNewFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions,
                                  QString* error)
{
    // The folder's inherited access rules apply; the permission bits have no meaning here.
    Q_UNUSED(permissions);
    // The length is passed along with the pointer, so zero bytes inside the content don't cut it
    // short.
    return passOn(win32::SafeFiles::writeNewFile(native(path), bytes.constData(), std::size_t(bytes.size())), error);
}

bool SafeFileSystem::replace(const QString& from, const QString& to, QString* error)
{
    return passOn(win32::SafeFiles::replace(native(from), native(to)), error);
}

bool SafeFileSystem::truncate(const QString& path, QString* error)
{
    return passOn(win32::SafeFiles::truncate(native(path)), error);
}
