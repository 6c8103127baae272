/*
 * Changes files and directories through C library, POSIX and std::filesystem calls, reached by
 * plain, qualified, aliased, macro and function-pointer names.
 */
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace disk = std;
using std::remove;
#define ZAP(name) ::unlink(name)

void systemActs(const char* a, const char* b, const std::string& name)
{
    rename(a, b); // planted
    remove(b); // planted
    disk::rename(a, b); // planted
    ZAP(a); // planted
    // The call on the next line goes through this pointer and no longer carries the name rmdir.
    int (*gone)(const char*) = &::rmdir; // planted
    gone(a);
    const int flags = O_WRONLY | O_CREAT;
    ::close(::open(a, flags, 0600)); // planted
    std::fclose(std::fopen(a, "w")); // planted
    ::mkdir(a, 0700); // planted
    ::chmod(a, 0600); // planted
    ::truncate(a, 0); // planted
    ::link(a, b); // planted
    ::symlink(a, b); // planted
    fs::remove_all(a); // planted
    fs::create_directories(b); // planted
    std::ofstream out(name); // planted
}
