#pragma once

#include "platform/ProcessIdentities.h"

#include <memory>

class SimulatedWindows;

// ProcessIdentities over the simulated machine: a process's executable and start time from its
// process table (SimProcess), paths made canonical by its short names (addShortName) and, for a
// path on this machine's own file system, its links resolved.
class SimulatedProcessIdentities final : public ProcessIdentities
{
public:
    explicit SimulatedProcessIdentities(std::weak_ptr<SimulatedWindows> host) : _host(std::move(host)) {}

    std::optional<Identity> identify(qint64 pid) const override;
    QString canonicalPath(const QString& path) const override;

private:
    std::weak_ptr<SimulatedWindows> _host;
};
