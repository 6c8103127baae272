#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>

class FileHold;

// The configurations handed to the engines, each held open from its write until it is written
// anew or removed: the engines run elevated, and their folder is the user's to write. On
// Windows the hold refuses every other writer, a delete and a rename; what may have happened
// before the hold (and, on a system whose holds lock nothing, after it) is caught by comparing
// the file, read through the hold, with what was written: once after the write and again
// before each start of the engine that reads it.
class HeldEngineConfigurations
{
public:
    HeldEngineConfigurations();
    ~HeldEngineConfigurations();
    HeldEngineConfigurations(const HeldEngineConfigurations&) = delete;
    HeldEngineConfigurations& operator=(const HeldEngineConfigurations&) = delete;

    // Holds path, just written with bytes, and checks it. Throws EngineFileError (and holds
    // nothing) when it cannot be held or no longer is what was written.
    void hold(const QString& path, const QByteArray& bytes);
    // Empty while path is held and still is what was written; else why no engine may start on it.
    QString changeOf(const QString& path) const;
    // Lets the file go: the hold would refuse our own replace and delete as well.
    void release(const QString& path);
    void releaseAll();

private:
    struct Held
    {
        std::unique_ptr<FileHold> file;
        QByteArray bytes;
    };
    static QString changeOf(const Held& held);

    std::map<QString, Held> _held;
};
