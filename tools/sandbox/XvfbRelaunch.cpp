/*
 * Swaps the current process for the same program under xvfb-run, with its arguments carried over.
 * The environment links the two runs: the marker set before the exec is what the new process finds
 * when it asks whether it is already inside.
 */
#include "XvfbRelaunch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace XvfbRelaunch {

namespace {
constexpr const char* marker = "QUORVIA_UNDER_XVFB";
}

bool hasDisplay()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    return (x11 && *x11) || (wayland && *wayland);
}

bool isUnderXvfb()
{
    return std::getenv(marker) != nullptr;
}

bool relaunch(int argc, char** argv, const char* extraArgument)
{
    if (isUnderXvfb())
        return false;
    setenv(marker, "1", 1);
    // The views need a real GL context for Material's shadows, so the software-only offscreen
    // platform is no substitute.
    unsetenv("QT_QPA_PLATFORM");
    std::vector<char*> args;
    args.push_back(const_cast<char*>("xvfb-run"));
    args.push_back(const_cast<char*>("-a"));
    args.push_back(const_cast<char*>("-s"));
    args.push_back(const_cast<char*>("-screen 0 1280x900x24"));
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    if (extraArgument)
        args.push_back(const_cast<char*>(extraArgument));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    // On success nothing below runs, as the process image is replaced.
    execvp("xvfb-run", args.data());
    std::perror("xvfb-run");
    return false;
}

} // namespace XvfbRelaunch
