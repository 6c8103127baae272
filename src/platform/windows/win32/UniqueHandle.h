#pragma once

namespace win32 {

// Owns one kernel handle and closes it once. The handle is kept as void*, so that this header
// (and those of the classes holding one) need not bring in windows.h.
class UniqueHandle
{
public:
    UniqueHandle() = default;
    // Takes handle; an invalid or null one is held as none.
    explicit UniqueHandle(void* handle);
    ~UniqueHandle();

    UniqueHandle(UniqueHandle&& other) noexcept;
    UniqueHandle& operator=(UniqueHandle&& other) noexcept;
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    bool isValid() const { return _handle != nullptr; }
    void* get() const { return _handle; }
    void reset();
    // Gives the handle up without closing it: the caller closes it.
    void* release();

private:
    void* _handle = nullptr;
};

} // namespace win32
