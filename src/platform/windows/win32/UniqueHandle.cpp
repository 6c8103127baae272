/*
 * Null is the only mark for "no handle" here: INVALID_HANDLE_VALUE becomes null on entry, and
 * closing, moving or releasing clears the field by exchange, so no handle has two owners.
 */
#include "platform/windows/win32/UniqueHandle.h"

#include <utility>
#include <windows.h>

namespace win32 {

UniqueHandle::UniqueHandle(void* handle) : _handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}

UniqueHandle::~UniqueHandle()
{
    reset();
}

UniqueHandle::UniqueHandle(UniqueHandle&& other) noexcept : _handle(std::exchange(other._handle, nullptr)) {}

UniqueHandle& UniqueHandle::operator=(UniqueHandle&& other) noexcept
{
    // A self-move would otherwise close the handle being kept.
    if (this != &other) {
        reset();
        _handle = std::exchange(other._handle, nullptr);
    }
    return *this;
}

void UniqueHandle::reset()
{
    if (_handle)
        CloseHandle(std::exchange(_handle, nullptr));
}

void* UniqueHandle::release()
{
    return std::exchange(_handle, nullptr);
}

} // namespace win32
