#pragma once

#include <QString>

// Reads one per-user registry value exactly: its type and its data in the text reg.exe's
// "/t type /d data" takes back. The Windows one reads through the Win32 layer (wide strings,
// the stored bytes); without one (the simulated host, Wine's reg.exe in tests) the values are
// read from reg.exe's output, which Windows writes in the console code page.
class RegistryReader
{
public:
    enum class Status { found, absent, failed };

    struct Value
    {
        Status status = Status::failed;
        QString type; // "REG_SZ", "REG_EXPAND_SZ", "REG_MULTI_SZ", "REG_BINARY", "REG_DWORD", ...
        QString data; // as reg.exe takes it back: a REG_DWORD in decimal, a list joined by "\0"
        QString error; // why the read failed, or why the value cannot be given back exactly
        // The value is there, but reg.exe could not write its bytes back as they are stored.
        bool notWritableBack = false;
    };

    virtual ~RegistryReader() = default;

    // subKey under HKEY_CURRENT_USER ("Software\Microsoft\..."). A value whose bytes reg.exe
    // could not write back as they are stored is a failed read.
    virtual Value read(const QString& subKey, const QString& name) const = 0;
};
