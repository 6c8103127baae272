#pragma once

#include <string>

namespace win32test {

// What a program of the user can do from the host's side of Wine: Wine's share modes bind
// Windows programs only, so there a held level can be renamed and replaced by a link, as on
// Windows a held level can be made a mount point. run-under-wine.sh names the host's shell
// (QUORVIA_WIN32_HOST_SHELL); without it, or outside Wine, nothing here is available.
bool hostSideAvailable();

// Moves folder aside (to its own name plus ".away") and puts a link to target at its name;
// true once both are done.
bool swapForLinkOnTheHost(const std::wstring& folder, const std::wstring& target);

// Makes a FIFO at path (a kind of entry no Windows folder holds, which Wine shows as a pipe);
// true once it stands there.
bool makeFifoOnTheHost(const std::wstring& path);

} // namespace win32test
