#include "storage/records/RecordStore.h"

#include "base/Console.h"
#include "base/SafeFolder.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "platform/SafeFileSystem.h"
#include "storage/AtomicFile.h"

#include <QDir>
#include <QFile>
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
    static RecordStore store([] {
        instanceCreated() = true;
        return chosenFolder().isEmpty() ? PlatformContext::current().paths->applicationSupportDir() : chosenFolder();
    }());
    return store;
}

bool RecordStore::useFolder(const QString& folder)
{
    if (instanceCreated())
        return instance().folder() == folder;
    chosenFolder() = folder;
    return true;
}

RecordStore::RecordStore(QString folder) : _folder(std::move(folder)) {}

RecordStore::~RecordStore()
{
    for (auto& [name, open] : _open)
        open.storage->close();
}

bool RecordStore::isValidBoxName(const QString& box)
{
    static const QRegularExpression pattern("^[a-z0-9_-]{1,64}$");
    return pattern.match(box).hasMatch();
}

std::shared_ptr<RecordBoxStorage> RecordStore::openStorage(const QString& name, RecordStoreError& error)
{
    const auto fail = [&error](RecordStoreError::Kind kind, const QString& message) {
        error = RecordStoreError{kind, message};
        if (kind != RecordStoreError::Kind::invalidName)
            Console::log("RecordStore", message);
        return nullptr;
    };
    if (!isValidBoxName(name))
        return fail(RecordStoreError::Kind::invalidName, "invalid box name");
    if (!SafeFolder::open(_folder, SafeFolder::Missing::create).folder)
        return fail(RecordStoreError::Kind::ioError, "cannot create the folder " + _folder);

    auto lock = std::make_unique<QLockFile>(lockFilePath(name));
    lock->setStaleLockTime(0); // only a lock whose process has ended is stale
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError)
            return fail(RecordStoreError::Kind::locked, "box " + name + " is in use by another process");
        return fail(RecordStoreError::Kind::ioError, "cannot create the lock file of box " + name);
    }

    const QString dataPath = dataFilePath(name);
    // The lock is ours, so no other writer is at this box: what its temporaries' names hold
    // is what a killed write left behind.
    AtomicFile::removeLeftovers(dataPath);
    QFile file(dataPath);
    StoredRecords records;
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            return fail(RecordStoreError::Kind::ioError, "cannot read box " + name + ": " + file.errorString());
        QString why;
        std::optional<StoredRecords> decoded = RecordBoxFile::decode(file.readAll(), &why);
        if (!decoded)
            return fail(RecordStoreError::Kind::unreadable, "box " + name + " is unreadable: " + why);
        records = std::move(*decoded);
    } else {
        QString why;
        if (!AtomicFile::write(dataPath, RecordBoxFile::encode({}), &why))
            return fail(RecordStoreError::Kind::ioError, "cannot create box " + name + ": " + why);
    }
    return std::make_shared<RecordBoxStorage>(name, dataPath, std::move(lock), std::move(records));
}

void RecordStore::closeBox(const QString& name)
{
    const auto open = _open.find(name);
    if (open == _open.end())
        return;
    open->second.storage->close();
    _open.erase(open);
}

bool RecordStore::boxExists(const QString& name) const
{
    return isValidBoxName(name) && QFile::exists(dataFilePath(name));
}

bool RecordStore::deleteBoxFromDisk(const QString& name)
{
    if (!isValidBoxName(name))
        return false;
    closeBox(name);
    // Not while another process has it open.
    QLockFile lock(lockFilePath(name));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0))
        return false;
    const bool removed = !QFile::exists(dataFilePath(name)) || SafeFileSystem::removeFile(dataFilePath(name));
    lock.unlock();
    return removed;
}
