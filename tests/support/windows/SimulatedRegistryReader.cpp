/*
 * Reads one value below the current user's root, which is added to the given subkey here, and
 * sorts the outcome into absent, found or an error text. On an error the status keeps its initial
 * value.
 */
#include "support/windows/SimulatedRegistryReader.h"

#include "support/windows/SimulatedWindows.h"

RegistryReader::Value SimulatedRegistryReader::read(const QString& subKey, const QString& name) const
{
    Value value;
    const std::shared_ptr<SimulatedWindows> host = _host.lock();
    if (!host) {
        value.error = QStringLiteral("no simulated machine");
        return value;
    }
    const std::optional<SimRegistryValue> stored = host->registryValue(QStringLiteral("HKEY_CURRENT_USER\\") + subKey, name);
    if (!stored) {
        value.status = Status::absent;
        return value;
    }
    // Type and data stay unset here, so the caller gets no partial text to restore.
    if (stored->data.contains(QChar(u'\0'))) {
        value.error = QStringLiteral("the stored value cannot be written back exactly (a text with a NUL inside)");
        value.notWritableBack = true;
        return value;
    }
    value.status = Status::found;
    value.type = stored->type;
    value.data = stored->data;
    return value;
}
