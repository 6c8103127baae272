#pragma once

#include <QString>
#include <optional>

// A few short texts of the client kept once per machine, where only an elevated process can
// change them and no program of the user can write, rename or remove them: on Windows values
// of a key under HKEY_LOCAL_MACHINE\SOFTWARE, whose rights let the user read and only
// administrators write.
class MachineStore
{
public:
    struct Read
    {
        std::optional<QString> value; // nothing when no such value is stored
        bool failed = false;          // the store could not be read
        QString error;
    };

    virtual ~MachineStore() = default;

    virtual Read read(const QString& name) const = 0;
    // Sets the value; an empty text removes it. False, with why, when it could not be written.
    virtual bool write(const QString& name, const QString& value, QString* error = nullptr) = 0;
};
