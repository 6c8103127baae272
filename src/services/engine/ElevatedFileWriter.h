#pragma once

#include "platform/SafeFileSystem.h"

class SafeFolder;

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// Writes the engine's files into the client's own folder under application support. The
// client runs elevated while the user can write there, so nothing is written through a link:
// a link (symbolic, hard, junction) standing where one of our folders or files belongs is
// removed, one outside our folder is refused, a folder is created one level at a time, and a
// file is written fresh beside its destination and then moved into place. Each act is decided
// and done on the folder held open from the profile folder down (SafeFolder), never on a name
// judged earlier: a level swapped for a link meanwhile is never walked through.
class ElevatedFileWriter
{
public:
    using Log = std::function<void(const QString& message)>;
    // Moves a finished file over its destination. Empty: the move inside the held folder;
    // a test stands in for a system that refuses.
    using Replace = std::function<bool(const QString& from, const QString& to, QString* error)>;
    // Runs after a judgement and before the act it allows (tests swap a level there).
    using ActHook = std::function<void(const QString& path)>;

    // profileFolder is the user's profile folder: every level from below it down to our own
    // folder must be a real folder (none is judged when our folder lies elsewhere).
    ElevatedFileWriter(QString ownFolder, QString profileFolder, Replace replace = {});

    void setReplace(Replace replace) { _replace = std::move(replace); }
    void setActHook(ActHook hook) { _actHook = std::move(hook); }

    // Makes folder a real folder. Inside our own folder every level is created when missing
    // and a link is removed first; our own folder and its parents below the profile folder
    // are created one level at a time and refused when one of them is a link or a junction;
    // a folder outside it must exist and must not be a link. Throws EngineFileError.
    void ensureFolder(const QString& folder, const Log& log) const;

    // Looks at destination before a write: a link or a hard link inside our own folder is
    // removed (and reported as missing), one outside it is refused; a folder or anything
    // else that is not a plain file is moved aside inside our own folder (and reported as
    // missing) and refused outside it. Throws EngineFileError.
    SafeFileSystem::Entry clearDestination(const QString& destination, const Log& log) const;

    // Writes bytes to a fresh file beside destination and moves it into place, in the folder
    // held from anchor (the profile folder; empty: the process's, SafeFolder::profileFolder)
    // down. Safe to run off the event loop: it logs nothing and touches no object of the
    // writer but a copy of its replace step. Empty on success, else why it failed (nothing is
    // left behind).
    static QString placeFresh(const QString& destination, const QByteArray& bytes,
                              QFileDevice::Permissions permissions, const Replace& replace,
                              const QString& anchor = {});
    const Replace& replaceStep() const { return _replace; }
    // The folder from which placeFresh judges this writer's folders.
    QString anchor() const;

    // The whole write on the calling thread, for small files: the folder made real
    // (ensureFolder), the destination cleared (clearDestination), the bytes placed fresh.
    // Throws EngineFileError with the reason.
    void write(const QString& destination, const QByteArray& bytes, QFileDevice::Permissions permissions,
               const Log& log) const;
    // Removes the name at path inside our own folder without following it: a link goes
    // itself, a file its name, another kind of entry is moved aside, nothing there is done
    // already. Empty on success, else why not.
    QString remove(const QString& path) const;
    // The name pattern (for QDir::entryList) of the fresh files placeFresh makes beside
    // destination: one a crash left behind holds what the destination would have.
    static QString freshNamePattern(const QString& destination);

private:
    bool isOwn(const QString& path) const;
    std::unique_ptr<SafeFolder> holdFolder(const QString& folder, const Log& log) const;
    std::unique_ptr<SafeFolder> holdOwnFolder() const;
    std::unique_ptr<SafeFolder> holdForeignFolder(const QString& folder) const;
    SafeFileSystem::Entry clearIn(const SafeFolder& folder, const QString& destination, const Log& log) const;
    void moveAsideIn(const SafeFolder& folder, const QString& destination, const Log& log) const;
    static QString placeIn(const SafeFolder& folder, const QString& destination, const QByteArray& bytes,
                           QFileDevice::Permissions permissions, const Replace& replace);
    void beforeAct(const QString& path) const;

    QString _ownFolder;
    QString _profileFolder;
    Replace _replace;
    ActHook _actHook;
};
