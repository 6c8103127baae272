#pragma once

#include "platform/ProcessIdentities.h"

#include <memory>

class SimulatedWindows;

// ProcessIdentities over the simulated machine: a process's image file, session, user and
// start time from its process table (SimProcess); the client runs in session 1 as
// SimProcess::clientUser.
class SimulatedProcessIdentities final : public ProcessIdentities
{
public:
    explicit SimulatedProcessIdentities(std::weak_ptr<SimulatedWindows> host) : _host(std::move(host)) {}

    std::optional<Identity> identify(qint64 pid) const override;
    Owner ownOwner() const override;

private:
    std::weak_ptr<SimulatedWindows> _host;
};
