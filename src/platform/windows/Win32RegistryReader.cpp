/*
 * Reads a value through the Win32 layer and translates it into the neutral Value. Absent, failed
 * and unwritable values return early; only a value whose data has an exact text form becomes
 * found.
 */
#include "platform/windows/Win32RegistryReader.h"

#include "platform/windows/win32/CurrentUserRegistry.h"

RegistryReader::Value Win32RegistryReader::read(const QString& subKey, const QString& name) const
{
    const win32::RegistryValue stored = win32::CurrentUserRegistry::read(subKey.toStdWString(), name.toStdWString());
    Value value;
    if (stored.status == win32::RegistryValue::Status::absent) {
        value.status = Status::absent;
        return value;
    }
    if (stored.status == win32::RegistryValue::Status::failed) {
        value.error = QString::fromStdWString(stored.failure.error);
        return value;
    }
    std::wstring why;
    const std::optional<std::wstring> data = win32::CurrentUserRegistry::dataText(stored, &why);
    // The read worked here, but the text form did not; notWritableBack tells this apart from a
    // failed read.
    if (!data) {
        value.error = QStringLiteral("the stored value cannot be written back exactly (%1)").arg(QString::fromStdWString(why));
        value.notWritableBack = true;
        return value;
    }
    value.status = Status::found;
    // Types without a name were already refused by dataText(), so this name is not empty.
    value.type = QString::fromStdWString(win32::CurrentUserRegistry::typeName(stored.type));
    value.data = QString::fromStdWString(*data);
    return value;
}
