/*
 * Hands each value on to win32::MachineRegistry under one fixed key, converting between QString
 * and wide strings.
 */
#include "platform/windows/MachineRegistryStore.h"

#include "platform/windows/win32/MachineRegistry.h"

namespace {
const std::wstring key = L"SOFTWARE\\Quorvia\\Quorvia";
} // namespace

MachineStore::Read MachineRegistryStore::read(const QString& name) const
{
    const win32::MachineRegistry::Text stored = win32::MachineRegistry::read(key, name.toStdWString());
    Read read;
    // A failed read sets failed and error; a missing value leaves both alone, so callers can tell
    // the two apart.
    if (!stored.failure.ok()) {
        read.failed = true;
        read.error = QString::fromStdWString(stored.failure.error);
        return read;
    }
    if (stored.value)
        read.value = QString::fromStdWString(*stored.value);
    return read;
}

bool MachineRegistryStore::write(const QString& name, const QString& value, QString* error)
{
    const win32::SystemResult written = win32::MachineRegistry::write(key, name.toStdWString(), value.toStdWString());
    // error is optional and stays untouched on success.
    if (!written.ok() && error)
        *error = QString::fromStdWString(written.error);
    return written.ok();
}
