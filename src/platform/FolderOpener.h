#pragma once

#include "platform/ProcessLauncher.h"

#include <QString>
#include <memory>

// Shows a folder of the user's in the desktop's own file manager. The client runs elevated, and
// a shell "open" of a name in the user's reach would run, with its rights, whatever a program
// of the user has turned that name into (a link to a program). So the folder is judged first
// from its handle (SafeFolder: every level a real folder, no link on the way), held while the
// file manager starts, and the file manager (explorer.exe from the Windows folder) is started
// as the desktop's user with the folder as its one argument, never elevated.
class FolderOpener
{
public:
    struct Result
    {
        bool opened = false;
        QString error; // why not, for the log
    };

    // systemFolder: the Windows system folder (System32), explorer.exe lies in the folder above
    // it; empty (the simulated host): explorer.exe by its bare name.
    FolderOpener(std::shared_ptr<ProcessLauncher> launcher, QString systemFolder);
    // The installed platform's launcher and system folder.
    static FolderOpener ofPlatform();

    Result open(const QString& folder) const;

    // The file manager's start for a folder judged sound.
    LaunchRequest fileManagerStart(const QString& folder) const;

private:
    std::shared_ptr<ProcessLauncher> _launcher;
    QString _systemFolder;
};
