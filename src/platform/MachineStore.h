#pragma once

#include <QString>
#include <memory>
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

    // The process's store, installed once at start-up beside the platform context (the Windows
    // one by the system services, the simulated host's by the tests); null where the system
    // offers none.
    static void install(std::shared_ptr<MachineStore> store);
    static MachineStore* installed();
};
