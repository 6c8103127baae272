/*
 * Judges the file an open descriptor holds, not whatever the path names by now; path only words
 * the messages.
 */
#include "base/posix/PosixPlainFile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

QString PosixPlainFile::problem(int descriptor, const QString& path)
{
    struct stat info;
    if (::fstat(descriptor, &info) != 0)
        return "Cannot look at " + path + ": " + systemError(errno);
    if (S_ISLNK(info.st_mode))
        return path + " is a link";
    if (!S_ISREG(info.st_mode))
        return path + " is not a plain file";
    // A count of 0, a file unlinked while open, is refused here too.
    if (info.st_nlink != 1)
        return path + " has other names (a hard link)";
    return {};
}

QString PosixPlainFile::systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}
