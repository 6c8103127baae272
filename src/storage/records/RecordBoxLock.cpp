#include "storage/records/RecordBoxLock.h"

#include "base/SafeFile.h"
#include "base/SafeFolder.h"

namespace {
bool isAnotherKind(SafeFolder::Kind kind)
{
    return kind != SafeFolder::Kind::missing && kind != SafeFolder::Kind::file;
}
const QString inUse = QStringLiteral("in use by another process");

// Opens the lock file at name and locks it. A holder removes the name before it lets the lock
// go, so a file opened or locked after that is no longer the one at the name: it is let go and
// the name taken again, as often as another process gets there first. A lock another process
// holds is in use (on Windows its file cannot even be opened while it is held).
SafeFolder::OpenedFile lockName(const SafeFolder& folder, const QString& name, RecordBoxLock::Attempt* attempt)
{
    constexpr int attempts = 16;
    for (int round = 0; round < attempts; ++round) {
        SafeFolder::OpenedFile opened = folder.openFile(name, SafeFolder::defaultFilePermissions, SafeFolder::Removal::whileOpen);
        if (opened.nameRemoved)
            continue;
        if (opened.inUse) {
            attempt->outcome = RecordBoxLock::Outcome::locked;
            attempt->error = inUse;
            return {};
        }
        if (!opened.file) {
            attempt->error = opened.error;
            return {};
        }
        bool wouldBlock = false;
        if (!opened.file->tryLockExclusive(&wouldBlock)) {
            attempt->outcome = wouldBlock ? RecordBoxLock::Outcome::locked : RecordBoxLock::Outcome::failed;
            attempt->error = wouldBlock ? inUse : QStringLiteral("cannot be locked");
            return {};
        }
        if (folder.namesFile(*opened.file))
            return opened;
    }
    attempt->outcome = RecordBoxLock::Outcome::locked;
    attempt->error = QStringLiteral("in use: taken by other processes again and again");
    return {};
}
} // namespace

RecordBoxLock::RecordBoxLock(std::unique_ptr<SafeFolder> folder, std::unique_ptr<SafeFile> file)
    : _folder(std::move(folder)), _file(std::move(file))
{
}

RecordBoxLock::~RecordBoxLock()
{
    release();
}

RecordBoxLock::Attempt RecordBoxLock::acquire(const QString& folder, const QString& name, qint64 processId)
{
    Attempt attempt;
    SafeFolder::Opened held = SafeFolder::open(folder, SafeFolder::Missing::create);
    if (!held.folder) {
        attempt.error = held.error;
        return attempt;
    }
    // The name is the store's own in its own folder: a link, a folder or a FIFO there is a
    // leftover of someone else's making, moved aside and never followed.
    if (isAnotherKind(held.folder->inspect(name).kind)) {
        QString leftover;
        if (!held.folder->moveAside(name, &leftover, &attempt.error))
            return attempt;
        attempt.movedAside = held.folder->filePath(leftover);
    }
    SafeFolder::OpenedFile opened = lockName(*held.folder, name, &attempt);
    if (!opened.file)
        return attempt;
    // The holder's id on the first line, as the store's lock files always held it.
    if (!opened.file->resize(0) || !opened.file->append(QByteArray::number(processId) + '\n', &attempt.error)) {
        if (attempt.error.isEmpty())
            attempt.error = QStringLiteral("cannot be written");
        return attempt;
    }
    attempt.lock.reset(new RecordBoxLock(std::move(held.folder), std::move(opened.file)));
    attempt.outcome = Outcome::acquired;
    return attempt;
}

void RecordBoxLock::release()
{
    if (!_file)
        return;
    // The name goes first, while still locked: a process that opened the file before and
    // locks it once this lock goes finds its name gone and takes the name again.
    _folder->removeOpenFile(*_file);
    _file.reset();
}
