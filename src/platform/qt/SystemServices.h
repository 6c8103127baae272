#pragma once

struct PlatformContext;

// The seams of the real platform that differ between Windows and the other systems: the
// command runner, the data protector, the signature check and (on Windows) the Wintun loader.
// One source per system (windows/SystemServices.cpp, posix/SystemServices.cpp), chosen by the
// build.
class SystemServices
{
public:
    // Sets those seams on the context; its paths are already set.
    static void addTo(PlatformContext& context);
};
