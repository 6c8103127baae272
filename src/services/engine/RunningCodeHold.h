#pragma once

#include <QString>
#include <memory>
#include <vector>

class FileHold;
class LaunchedProcess;
class SafeFolder;

// What an elevated child runs or loads as code, held from its check until the child has
// ended: each file open against writes, renames and deletes, and with it every level of its
// folder from the user's profile folder down, so that neither the file nor a folder above it
// can be swapped while the child may still load it by name (tun2socks loads wintun.dll from
// its folder only when it makes its adapter, long after it was started). On Windows the holds
// share reading alone, so the child itself still runs and loads the files.
// Without administrator rights the child runs with the user's own rights, and the holds end
// with this object, at the start, as they always did.
class RunningCodeHold
{
public:
    RunningCodeHold();
    ~RunningCodeHold();
    RunningCodeHold(RunningCodeHold&&) noexcept;
    RunningCodeHold& operator=(RunningCodeHold&&) noexcept;

    // Holds every level of folder from anchor down (empty: the user's profile folder; a folder
    // outside anchor as SafeFolder judges it). Throws EngineFileError saying why when a level is missing, is
    // a link or cannot be held.
    void holdFolder(const QString& anchor, const QString& folder);
    // A file checked through its hold (EngineBinaries::ensureIntact).
    void add(std::shared_ptr<FileHold> file);
    // Holds the file at path itself; throws EngineFileError saying why when it is a link, a
    // hard link, no plain file or cannot be opened.
    void holdFile(const QString& path);

    // Keeps everything held until process has ended, then lets it go; with process already
    // ended, or without administrator rights, lets it go now.
    void keepUntilExit(const std::shared_ptr<LaunchedProcess>& process);

private:
    std::vector<std::shared_ptr<SafeFolder>> _folders;
    std::vector<std::shared_ptr<FileHold>> _files;
};
