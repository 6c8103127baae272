/*
 * Keeps named texts as values of one registry key of the simulated machine. Both directions lock
 * the host first and report a failure when it is gone.
 */
#include "support/windows/SimulatedMachineStore.h"

#include "support/windows/SimulatedWindows.h"

MachineStore::Read SimulatedMachineStore::read(const QString& name) const
{
    Read read;
    const std::shared_ptr<SimulatedWindows> host = _host.lock();
    if (!host) {
        read.failed = true;
        read.error = QStringLiteral("the machine is gone");
        return read;
    }
    // A missing value is no failure: the result just carries no value.
    if (const std::optional<SimRegistryValue> value = host->registryValue(QString::fromLatin1(key), name))
        read.value = value->data;
    return read;
}

bool SimulatedMachineStore::write(const QString& name, const QString& value, QString* error)
{
    const std::shared_ptr<SimulatedWindows> host = _host.lock();
    if (!host) {
        if (error)
            *error = QStringLiteral("the machine is gone");
        return false;
    }
    // An empty text removes the value, so a later read finds none; removing an absent one also
    // counts as success.
    if (value.isEmpty())
        host->removeRegistryValue(QString::fromLatin1(key), name);
    else
        host->setRegistryValue(QString::fromLatin1(key), name, SimRegistryValue{QStringLiteral("REG_SZ"), value});
    return true;
}
