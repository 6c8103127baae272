/*
 * Opens, closes and deletes the boxes of one folder. openStorage() takes the lock first, then
 * clears leftovers, checks what stands at the data file's name and reads or creates the file; the
 * lock finally moves into the storage, which holds it until closed. A failed opening gives null
 * and fills the caller's error. Opened storages are kept in _open, which closeBox() and the
 * destructor use to release them.
 */
#include "storage/records/RecordStore.h"

#include "base/Console.h"
#include "base/SafeFolder.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "storage/AtomicFile.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {
QString& chosenFolder()
{
    static QString folder;
    return folder;
}
bool& instanceCreated()
{
    static bool created = false;
    return created;
}
} // namespace

RecordStore& RecordStore::instance()
{
    // The lambda runs once, on the first call, and settles the folder for the rest of the run.
    // Setting the flag there tells useFolder() that the choice can no longer change.
    static RecordStore store([] {
        instanceCreated() = true;
        return chosenFolder().isEmpty() ? PlatformContext::current().paths->applicationSupportDir() : chosenFolder();
    }());
    return store;
}

bool RecordStore::useFolder(const QString& folder)
{
    // With the instance in folder A, asking for A again gives true and asking for B gives false,
    // with nothing changed either way.
    if (instanceCreated())
        return instance().folder() == folder;
    chosenFolder() = folder;
    return true;
}

RecordStore::RecordStore(QString folder) : _folder(std::move(folder)) {}

RecordStore::~RecordStore()
{
    // Callers can still hold a box through its shared pointer, so the storages are closed
    // explicitly rather than left to the map's destruction.
    for (auto& [name, open] : _open)
        open.storage->close();
}

bool RecordStore::isValidBoxName(const QString& box)
{
    static const QRegularExpression pattern("^[a-z0-9_-]{1,64}$");
    return pattern.match(box).hasMatch();
}

namespace {
// Far above any server list; a file this large is not the store's.
constexpr qint64 maximumBoxBytes = 32 * 1024 * 1024;

RecordBoxLock::Attempt lockBox(const QString& folder, const QString& name)
{
    RecordBoxLock::Attempt attempt =
        RecordBoxLock::acquire(folder, name + ".lock", QCoreApplication::applicationPid());
    if (!attempt.movedAside.isEmpty())
        Console::log("RecordStore", "Moved aside what stood at the lock file of box " + name + ": " + attempt.movedAside);
    return attempt;
}
} // namespace

std::shared_ptr<RecordBoxStorage> RecordStore::openStorage(const QString& name, RecordStoreError& error)
{
    const auto fail = [&error](RecordStoreError::Kind kind, const QString& message) {
        error = RecordStoreError{kind, message};
        // An invalid name is reported to the caller only, not logged.
        if (kind != RecordStoreError::Kind::invalidName)
            Console::log("RecordStore", message);
        return nullptr;
    };
    if (!isValidBoxName(name))
        return fail(RecordStoreError::Kind::invalidName, "invalid box name");

    RecordBoxLock::Attempt attempt = lockBox(_folder, name);
    if (attempt.outcome == RecordBoxLock::Outcome::locked)
        return fail(RecordStoreError::Kind::locked, "box " + name + " is in use by another process");
    if (!attempt.lock)
        return fail(RecordStoreError::Kind::ioError, "cannot take the lock file of box " + name + ": " + attempt.error);
    // Reached through the lock, so this reference must not be used once the lock is gone.
    const SafeFolder& folder = attempt.lock->folder();

    const QString dataPath = dataFilePath(name);
    const QString dataName = SafeFolder::nameOf(dataPath);
    // The lock is ours, so no other writer is at this box: what its temporaries' names hold
    // is what a killed write left behind.
    AtomicFile::removeLeftovers(dataPath);
    const SafeFolder::Kind kind = folder.inspect(dataName).kind;
    if (kind != SafeFolder::Kind::missing && kind != SafeFolder::Kind::file) {
        // The store's own name in its own folder: another kind of entry there is moved aside,
        // never followed, and the box starts empty.
        QString leftover;
        QString why;
        if (!folder.moveAside(dataName, &leftover, &why))
            return fail(RecordStoreError::Kind::ioError, "cannot use box " + name + ": " + why);
        Console::log("RecordStore", "Moved aside what stood at the data file of box " + name + ": " + folder.filePath(leftover));
    }
    // A name that was missing or has just been moved aside is read too; the missing result then
    // leads to the creation branch below.
    const SafeFolder::Read read = folder.readFile(dataName, maximumBoxBytes);
    StoredRecords records;
    if (read.bytes) {
        QString why;
        std::optional<StoredRecords> decoded = RecordBoxFile::decode(*read.bytes, &why);
        if (!decoded)
            return fail(RecordStoreError::Kind::unreadable, "box " + name + " is unreadable: " + why);
        records = std::move(*decoded);
    } else if (read.tooLarge || read.refused) {
        // Reported as unreadable like a corrupt file, whereas other read failures become ioError,
        // so a caller that deletes unreadable boxes leaves those alone.
        return fail(RecordStoreError::Kind::unreadable, "box " + name + " is unreadable: " + read.error);
    } else if (!read.missing) {
        return fail(RecordStoreError::Kind::ioError, "cannot read box " + name + ": " + read.error);
    } else {
        // The empty box is written at once, so a folder that cannot be written shows up at opening
        // and not at the first change.
        QString why;
        if (!AtomicFile::write(dataPath, RecordBoxFile::encode({}), &why))
            return fail(RecordStoreError::Kind::ioError, "cannot create box " + name + ": " + why);
    }
    return std::make_shared<RecordBoxStorage>(name, dataPath, std::move(attempt.lock), std::move(records));
}

void RecordStore::closeBox(const QString& name)
{
    const auto open = _open.find(name);
    if (open == _open.end())
        return;
    // Closed before it is dropped from the map, since the caller may keep the box. A later
    // openBox() then loads a new one from the file.
    open->second.storage->close();
    _open.erase(open);
}

bool RecordStore::boxExists(const QString& name) const
{
    if (!isValidBoxName(name))
        return false;
    const SafeFolder::Opened folder = SafeFolder::open(_folder, SafeFolder::Missing::refuse);
    // Only a plain file counts; a link or a folder at that name gives false. No lock is taken, so
    // the answer can be outdated by the time it is used.
    return folder.folder && folder.folder->inspect(SafeFolder::nameOf(dataFilePath(name))).kind == SafeFolder::Kind::file;
}

bool RecordStore::deleteBoxFromDisk(const QString& name)
{
    if (!isValidBoxName(name))
        return false;
    // Gives up this store's own hold before the lock is taken anew. A box object still held
    // elsewhere can then no longer write the file back.
    closeBox(name);
    // Not while another process has it open; the data file goes through the held folder.
    RecordBoxLock::Attempt attempt = lockBox(_folder, name);
    if (!attempt.lock)
        return false;
    const SafeFolder& folder = attempt.lock->folder();
    const QString dataName = SafeFolder::nameOf(dataFilePath(name));
    const SafeFolder::Kind kind = folder.inspect(dataName).kind;
    // Missing starts as true and skips both branches. A file or link is removed, and anything
    // else, such as a folder, is moved aside, so its contents stay on disk under another name.
    bool removed = kind == SafeFolder::Kind::missing;
    if (kind == SafeFolder::Kind::file || kind == SafeFolder::Kind::link)
        removed = folder.remove(dataName); // a link goes itself, never what it names
    else if (!removed)
        removed = folder.moveAside(dataName);
    // Released last, because the folder used above belongs to the lock.
    attempt.lock->release();
    return removed;
}
