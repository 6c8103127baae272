#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class CommandRunner;

// Where the device identity comes from on Windows: the machine GUID in the registry (reg.exe)
// and the network addresses of the adapters (getmac.exe). A command that fails, times out or
// prints nothing usable gives nothing.
class FingerprintSources
{
public:
    explicit FingerprintSources(std::shared_ptr<CommandRunner> runner);

    // reg query HKLM\SOFTWARE\Microsoft\Cryptography /v MachineGuid, case of the GUID kept.
    QCoro::Task<std::optional<QString>> readMachineGuid(Millis timeout) const;
    // getmac /v /fo csv /nh: the address of the first physical adapter.
    QCoro::Task<std::optional<QString>> readFirstPhysicalAddress(Millis timeout) const;

    // The GUID in reg.exe's answer ("MachineGuid    REG_SZ    <guid>"), the same in every
    // display language.
    static std::optional<QString> machineGuidIn(const QString& regOutput);
    // The address on the first line of getmac's CSV output that names no virtual, tunnel or
    // disconnected adapter and no "N/A", as six upper-case pairs joined by "-".
    static std::optional<QString> firstPhysicalAddressIn(const QString& getmacOutput);

private:
    std::shared_ptr<CommandRunner> _runner;
};
