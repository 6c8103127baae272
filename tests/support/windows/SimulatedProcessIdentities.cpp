/*
 * Looks up who a process is in the simulated machine's process table and gives the client itself a
 * fixed owner. A process without an executable path has no identity.
 */
#include "support/windows/SimulatedProcessIdentities.h"

#include "support/windows/SimulatedWindows.h"

std::optional<ProcessIdentities::Identity> SimulatedProcessIdentities::identify(qint64 pid) const
{
    const std::shared_ptr<SimulatedWindows> host = _host.lock();
    // Process id 0 is excluded here although the table has an entry for it.
    const SimProcess* process = host && pid > 0 ? host->process(pid) : nullptr;
    if (!process || process->executablePath.isEmpty())
        return std::nullopt;
    return Identity{process->executablePath, process->imageFile, {quint32(process->session), process->user},
                    process->startTime, {}};
}

ProcessIdentities::Owner SimulatedProcessIdentities::ownOwner() const
{
    return {1, QString::fromLatin1(SimProcess::clientUser)};
}
