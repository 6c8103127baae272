/*
 * Translates between Qt types and win32::HeldFolder, which does the actual work on a folder.
 * open() settles the paths and yields a SafeFolder; the entry operations then hand an entry's name
 * to the held folder, and enter() moves the same object down a level. Most results pass through
 * passOn(), which reduces them to a bool and optional text. Files opened here leave as SafeFile
 * objects that own their handle.
 */
#include "base/SafeFolder.h"

#include "base/SafeFile.h"
#include "platform/windows/win32/HeldFolder.h"
#include "platform/windows/win32/PlainFile.h"

#include <QDir>
#include <QFileInfo>

namespace {
std::wstring native(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// On success *error keeps its old content, so callers must judge by the return value and not by
// the text.
bool passOn(const win32::SystemResult& result, QString* error)
{
    if (!result.ok() && error)
        *error = QString::fromStdWString(result.error);
    return result.ok();
}

win32::HeldFolder::Missing missingOf(SafeFolder::Missing missing)
{
    return missing == SafeFolder::Missing::create ? win32::HeldFolder::Missing::create
                                                  : win32::HeldFolder::Missing::refuse;
}

win32::FolderRights rightsOf(SafeFolder::Rights rights)
{
    switch (rights) {
    case SafeFolder::Rights::ownerOnly:
        return win32::FolderRights::ownerOnly;
    case SafeFolder::Rights::elevatedOnly:
        return win32::FolderRights::elevatedOnly;
    case SafeFolder::Rights::inherited:
        break;
    }
    // A value outside the enumerators also ends here, so every path returns something.
    return win32::FolderRights::inherited;
}

win32::HeldFolder::Removal removalOf(SafeFolder::Removal removal)
{
    return removal == SafeFolder::Removal::whileOpen ? win32::HeldFolder::Removal::whileOpen
                                                     : win32::HeldFolder::Removal::byName;
}

SafeFolder::Kind kindOf(win32::HeldFolder::Kind kind)
{
    switch (kind) {
    case win32::HeldFolder::Kind::missing:
        return SafeFolder::Kind::missing;
    case win32::HeldFolder::Kind::file:
        return SafeFolder::Kind::file;
    case win32::HeldFolder::Kind::folder:
        return SafeFolder::Kind::folder;
    case win32::HeldFolder::Kind::link:
        return SafeFolder::Kind::link;
    case win32::HeldFolder::Kind::other:
        break;
    }
    // An unknown kind is reported as other and not as missing, so a caller does not take the name
    // for free.
    return SafeFolder::Kind::other;
}
} // namespace

struct SafeFolder::Levels
{
    // open() fills this before the SafeFolder exists, which is why the other methods use it
    // without a null check.
    std::unique_ptr<win32::HeldFolder> held;
};

SafeFolder::SafeFolder(QString path, std::unique_ptr<Levels> levels) : _path(std::move(path)), _levels(std::move(levels))
{
}

// Defaulted here, after Levels is defined, because unique_ptr needs the complete type to delete
// it.
SafeFolder::~SafeFolder() = default;

SafeFolder::Opened SafeFolder::open(const QString& anchor, const QString& folder, Missing missing)
{
    // The order matters: separators become '/', a relative path is made absolute against the
    // current directory, then "." and ".." are resolved in the text alone. With C:/app as current
    // directory, "logs\..\data" becomes C:/app/data.
    const QString target = QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(folder)).absoluteFilePath());
    // Unlike the target, the anchor is not made absolute: a relative one reaches HeldFolder still
    // relative, and an empty one stays empty.
    const QString top = anchor.isEmpty() ? QString() : QDir::cleanPath(QDir::fromNativeSeparators(anchor));
    win32::HeldFolder::Opened opened = win32::HeldFolder::open(native(top), native(target), missingOf(missing));
    // On failure the folder is null, and the two flags let the caller tell a missing folder or a
    // refusal from other errors without reading the text.
    if (!opened.folder)
        return {nullptr, QString::fromStdWString(opened.result.error), opened.missing, opened.refused};
    auto levels = std::make_unique<Levels>();
    levels->held = std::move(opened.folder);
    return {std::unique_ptr<SafeFolder>(new SafeFolder(target, std::move(levels))), {}};
}

bool SafeFolder::enter(const QString& name, Missing missing, QString* error, bool* refused)
{
    const win32::SystemResult entered = _levels->held->enter(name.toStdWString(), missingOf(missing));
    // Filled in before the early return below, so that a failed call can still tell a refusal from
    // another error.
    if (refused)
        *refused = entered.errorCode == win32::PlainFile::refusalCode;
    if (!passOn(entered, error))
        return false;
    // Changed only once the held folder has gone down, so path and held folder stay in step; after
    // a failure both the path and the return value say the old level still applies.
    _path = filePath(name);
    return true;
}

SafeFolder::Entry SafeFolder::inspect(const QString& name) const
{
    const win32::HeldFolder::Entry found = _levels->held->inspect(name.toStdWString());
    Entry entry;
    entry.kind = kindOf(found.kind);
    entry.size = found.size;
    entry.linkCount = found.linkCount;
    // Only a file, folder or link gets an identity. For the other two kinds the field keeps its
    // default, so check the kind before comparing identities.
    if (found.kind != win32::HeldFolder::Kind::missing && found.kind != win32::HeldFolder::Kind::other)
        entry.identity = FileIdentity{found.volumeSerial, found.fileIndex};
    // Copied whatever the kind, since Entry gets no separate success flag here.
    entry.error = QString::fromStdWString(found.error);
    return entry;
}

bool SafeFolder::createFolder(const QString& name, QString* error) const
{
    return passOn(_levels->held->createFolder(name.toStdWString()), error);
}

bool SafeFolder::createFolder(const QString& name, Rights rights, QString* error) const
{
    return passOn(_levels->held->createFolder(name.toStdWString(), rightsOf(rights)), error);
}

bool SafeFolder::hasRights(Rights rights, QString* error) const
{
    // False stands for any result that is not ok; only the text can tell why.
    return passOn(_levels->held->checkRights(rightsOf(rights)), error);
}

bool SafeFolder::entryHasRights(const QString& name, Rights rights, QString* error) const
{
    return passOn(_levels->held->checkEntryRights(name.toStdWString(), rightsOf(rights)), error);
}

bool SafeFolder::remove(const QString& name, QString* error) const
{
    return passOn(_levels->held->remove(name.toStdWString()), error);
}

bool SafeFolder::removeFolder(const QString& name, QString* error) const
{
    return passOn(_levels->held->removeFolder(name.toStdWString()), error);
}

bool SafeFolder::rename(const QString& from, const QString& to, QString* error) const
{
    return passOn(_levels->held->rename(from.toStdWString(), to.toStdWString()), error);
}

bool SafeFolder::writeNewFile(const QString& name, const QByteArray& bytes, QFileDevice::Permissions permissions,
                              QString* error, NewFileOwner owner) const
{
    // The folder's inherited access rules apply; the permission bits have no meaning here.
    Q_UNUSED(permissions);
    const win32::HeldFolder::NewFileOwner newOwner =
        owner == NewFileOwner::foldersOwner ? win32::HeldFolder::NewFileOwner::foldersOwner : win32::HeldFolder::NewFileOwner::systemDefault;
    // The size goes along with the pointer, so zero bytes in the content do not end it early.
    return passOn(_levels->held->writeNewFile(name.toStdWString(), bytes.constData(), std::size_t(bytes.size()), newOwner), error);
}

bool SafeFolder::replace(const QString& from, const QString& to, QString* error) const
{
    return passOn(_levels->held->replace(from.toStdWString(), to.toStdWString()), error);
}

bool SafeFolder::truncate(const QString& name, QString* error) const
{
    return passOn(_levels->held->truncate(name.toStdWString()), error);
}

SafeFolder::OpenedFile SafeFolder::openFile(const QString& name, QFileDevice::Permissions permissions,
                                            Removal removal) const
{
    // The folder's inherited access rules apply; the permission bits have no meaning here.
    Q_UNUSED(permissions);
    win32::HeldFolder::OpenedFile opened = _levels->held->openFile(name.toStdWString(), removalOf(removal));
    // The handle, not the result, decides between success and failure here; the result only
    // explains the failure.
    if (!opened.handle.isValid()) {
        // The three flags are drawn from the same error code. A code that matches none of them
        // leaves all three false, and then only the text describes the failure.
        OpenedFile failed{nullptr, QString::fromStdWString(opened.result.error),
                          opened.result.errorCode == win32::PlainFile::refusalCode};
        // A sharing violation means that another open handle does not allow the requested access.
        failed.inUse = opened.result.errorCode == win32::PlainFile::sharingViolationCode;
        failed.nameRemoved = opened.result.errorCode == win32::PlainFile::deletePendingCode;
        return failed;
    }
    // The SafeFile closes it from here on.
    return {std::make_unique<SafeFile>(filePath(name), reinterpret_cast<qintptr>(opened.handle.release())), {}, false};
}

// The handle is only lent: the SafeFile still owns it afterwards and closes it in its destructor.
bool SafeFolder::removeOpenFile(const SafeFile& file, QString* error) const
{
    // Through the handle itself, which alone may delete it: nothing is looked up by name.
    return passOn(win32::PlainFile::deleteThrough(reinterpret_cast<void*>(file.nativeHandle()), native(file.path())),
                  error);
}

bool SafeFolder::namesFile(const SafeFile& file) const
{
    // Only the last part of the file's path is looked up, in this folder, and set against the open
    // handle; the folder part of that path plays no role.
    return _levels->held->namesFile(nameOf(file.path()).toStdWString(), reinterpret_cast<void*>(file.nativeHandle()));
}

SafeFolder::Read SafeFolder::readFile(const QString& name, qint64 maximumBytes) const
{
    win32::HeldFolder::Contents contents = _levels->held->readFile(name.toStdWString(), std::int64_t(maximumBytes));
    Read read;
    // The flags are copied before the result is checked, so they also reach the caller on failure,
    // when bytes stays empty.
    read.missing = contents.missing;
    read.refused = contents.refused;
    read.tooLarge = contents.tooLarge;
    if (!contents.result.ok()) {
        read.error = QString::fromStdWString(contents.result.error);
        return read;
    }
    read.bytes = QByteArray::fromStdString(contents.bytes);
    return read;
}

bool SafeFolder::moveAside(const QString& name, QString* leftover, QString* error) const
{
    // The new name is settled before the move but handed out only after it succeeds. *leftover is
    // a name within this folder, not a full path, and is untouched on failure.
    const QString aside = leftoverNameFor(name);
    if (!passOn(_levels->held->moveAside(name.toStdWString(), aside.toStdWString()), error))
        return false;
    if (leftover)
        *leftover = aside;
    return true;
}
