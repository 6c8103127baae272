#pragma once

#include <sys/stat.h>

// Sets the process's file-creation mask while it lives and restores the previous one, so a
// check of the modes of written files does not depend on the mask the test started with.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : _previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(_previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t _previous;
};
