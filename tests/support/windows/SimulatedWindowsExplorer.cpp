// explorer.exe with a folder: the desktop's file manager shows it (and runs nothing of it).
#include "support/windows/SimulatedWindows.h"

namespace {

std::optional<CommandResult> explorerCommand(SimulatedWindows& host, const SimCommandArgs& args)
{
    // The folder is the one argument (on this host a test's folder may be a POSIX path, so
    // nothing tells a switch from it); /select, and the like are not modelled.
    if (args.size() != 1 || args.at(0).isEmpty())
        return std::nullopt;
    return host.output(QString());
}

} // namespace

QV_SIMULATED_COMMAND(explorer, explorerCommand)
