/*
 * Collects open holds on the folders and files that a child process will run, then either drops
 * them at the start or ties them to the child's life. The caller adds holds with holdFolder,
 * holdFile and add, starts the child, and calls keepUntilExit last. For a running child with
 * administrator rights the holds move into a HoldsUntilExit object owned by the child's process
 * object; in the other cases they end at once.
 */
#include "services/engine/RunningCodeHold.h"

#include "base/SafeFolder.h"
#include "platform/AdministratorState.h"
#include "platform/FileHold.h"
#include "platform/ProcessLauncher.h"
#include "services/engine/EngineFileError.h"


namespace {
// Lives beside the child's process object and drops the holds at the child's exit (or with
// the object, which ends the child first).
class HoldsUntilExit : public QObject
{
public:
    // Being a QObject child of the process, this object needs no owner of its own: it is deleted
    // with the process object. The exit signal merely frees the holds earlier.
    HoldsUntilExit(LaunchedProcess& process, std::vector<std::shared_ptr<SafeFolder>> folders,
                   std::vector<std::shared_ptr<FileHold>> files)
        : QObject(&process), _folders(std::move(folders)), _files(std::move(files))
    {
        connect(&process, &LaunchedProcess::exited, this, [this](int) { release(); });
    }

private:
    void release()
    {
        // Files first: they lie inside the folders.
        _files.clear();
        _folders.clear();
    }

    std::vector<std::shared_ptr<SafeFolder>> _folders;
    std::vector<std::shared_ptr<FileHold>> _files;
};
} // namespace

RunningCodeHold::RunningCodeHold() = default;
RunningCodeHold::~RunningCodeHold()
{
    // Same order as in HoldsUntilExit: the files before the folders that contain them.
    _files.clear();
    _folders.clear();
}
RunningCodeHold::RunningCodeHold(RunningCodeHold&&) noexcept = default;
RunningCodeHold& RunningCodeHold::operator=(RunningCodeHold&&) noexcept = default;

void RunningCodeHold::holdFolder(const QString& anchor, const QString& folder)
{
    // Missing::refuse makes a missing level an error instead of creating it.
    SafeFolder::Opened opened = anchor.isEmpty() ? SafeFolder::open(folder, SafeFolder::Missing::refuse)
                                                 : SafeFolder::open(anchor, folder, SafeFolder::Missing::refuse);
    if (!opened.folder)
        throw EngineFileError(QStringLiteral("Refusing to start from %1: the folder cannot be held (%2)")
                                  .arg(folder, opened.error)
                                  .toStdString());
    _folders.push_back(std::move(opened.folder));
}

void RunningCodeHold::add(std::shared_ptr<FileHold> file)
{
    // A null hold is skipped, so add never fails; holdFile throws in the like case.
    if (file)
        _files.push_back(std::move(file));
}

void RunningCodeHold::holdFile(const QString& path)
{
    QString error;
    std::shared_ptr<FileHold> file = FileHold::open(path, &error);
    if (!file)
        throw EngineFileError(QStringLiteral("Refusing to start %1: it cannot be held (%2)").arg(path, error).toStdString());
    _files.push_back(std::move(file));
}

void RunningCodeHold::keepUntilExit(const std::shared_ptr<LaunchedProcess>& process)
{
    if (!process || !process->isRunning() || !AdministratorState::hasAdministratorRights()) {
        _files.clear();
        _folders.clear();
        return;
    }
    // No leak: the process object is the parent and deletes it.
    new HoldsUntilExit(*process, std::move(_folders), std::move(_files));
    // A moved-from vector has no promised content, so clearing makes this object certainly empty
    // and ready for reuse.
    _folders.clear();
    _files.clear();
}
