#pragma once

#include "platform/FileLookup.h"

#include <memory>

class SimulatedWindows;

// FileLookup over the simulated machine's files (SimulatedWindows::addFile); a folder exists
// when a file lies below it. Windows paths compare without case.
class SimulatedFileLookup final : public FileLookup
{
public:
    explicit SimulatedFileLookup(std::weak_ptr<SimulatedWindows> host) : _host(std::move(host)) {}

    bool isFile(const QString& path) const override;
    QStringList subfolders(const QString& folder) const override;

private:
    std::weak_ptr<SimulatedWindows> _host;
};
