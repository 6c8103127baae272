/*
 * Carries out file operations on one already opened Windows handle, kept as a qintptr and turned
 * back into a pointer for each call into win32::PlainFile. The object owns that handle until it is
 * destroyed; the path serves only for error text here.
 */
#include "base/SafeFile.h"

#include "platform/windows/win32/PlainFile.h"
#include "platform/windows/win32/UniqueHandle.h"

namespace {
void* handleOf(qintptr native)
{
    return reinterpret_cast<void*>(native);
}
} // namespace

SafeFile::SafeFile(QString path, qintptr nativeHandle) : _path(std::move(path)), _native(nativeHandle) {}

SafeFile::~SafeFile()
{
    // Takes the handle over and closes it as this scope ends.
    const win32::UniqueHandle closing(handleOf(_native));
}

bool SafeFile::append(const QByteArray& bytes, QString* error)
{
    const win32::SystemResult result =
        win32::PlainFile::append(handleOf(_native), bytes.constData(), std::size_t(bytes.size()));
    if (!result.ok() && error)
        *error = "Cannot write " + _path + ": " + QString::fromStdWString(result.error);
    return result.ok();
}

qint64 SafeFile::size() const
{
    return qint64(win32::PlainFile::sizeOf(handleOf(_native)));
}

bool SafeFile::resize(qint64 size)
{
    return win32::PlainFile::resize(handleOf(_native), std::int64_t(size)).ok();
}

bool SafeFile::flush()
{
    return win32::PlainFile::flush(handleOf(_native)).ok();
}

bool SafeFile::tryLockExclusive(bool* wouldBlock)
{
    const win32::SystemResult locked = win32::PlainFile::tryLockExclusive(handleOf(_native));
    // Held by someone else gives false with *wouldBlock true; another failure gives false with
    // *wouldBlock false.
    if (wouldBlock)
        *wouldBlock = !locked.ok() && locked.errorCode == win32::PlainFile::heldElsewhereCode;
    return locked.ok();
}
