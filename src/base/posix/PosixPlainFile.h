#pragma once

#include <QString>

// The rule for a file the elevated client writes, empties, locks or starts in a folder the
// user can write, judged on an open descriptor of the name itself (O_NOFOLLOW): a plain file
// with one name. The one place this rule is written on POSIX systems.
struct PosixPlainFile
{
    // Empty when the descriptor is such a file, else why not.
    static QString problem(int descriptor, const QString& path);
    static QString systemError(int code);
};
