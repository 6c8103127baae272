#pragma once

#include <QString>

struct LaunchRequest;

// Starts a program detached as the signed-in user's own, never with the rights of the client,
// which runs elevated: on Windows with the desktop shell's process as its parent (the Win32
// layer's ShellParentStart), whose token it takes; where no shell runs it is refused, never
// started elevated instead. Elsewhere a detached start of its own (there is no elevation to
// leave). One source per system.
class DesktopUserStart
{
public:
    // Empty when it started, else why not.
    static QString startDetached(const LaunchRequest& launchRequest);
};
