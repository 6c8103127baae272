#pragma once

// Starts this program again inside a virtual X server (xvfb-run) when it was asked to
// (always) or when no display is available. The relaunched process carries a marker in its
// environment and never relaunches again.
namespace XvfbRelaunch {

bool hasDisplay();
bool isUnderXvfb();
// Replaces this process with "xvfb-run -a <program> <arguments...> <extra>"; returns only
// when that cannot be started (false).
bool relaunch(int argc, char** argv, const char* extraArgument = nullptr);

} // namespace XvfbRelaunch
