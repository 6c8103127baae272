#include "base/SafeFolder.h"

#include "base/SafeFile.h"
#include "base/posix/PosixPlainFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace {
QByteArray native(const QString& name)
{
    return QFile::encodeName(name);
}

bool fail(QString* error, const QString& what, int code)
{
    if (error)
        *error = what + ": " + PosixPlainFile::systemError(code);
    return false;
}

bool refuse(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

bool isOneName(const QString& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/');
}

// Whether name in folder stands for the very file descriptor holds, still linked.
bool namesDescriptor(int folder, const QByteArray& name, int descriptor)
{
    struct stat held = {};
    struct stat named = {};
    return ::fstat(descriptor, &held) == 0 && held.st_nlink > 0
        && ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev
        && held.st_ino == named.st_ino;
}

mode_t modeOf(QFileDevice::Permissions permissions)
{
    mode_t mode = 0;
    const std::pair<QFileDevice::Permission, mode_t> bits[] = {
        {QFileDevice::ReadOwner, S_IRUSR}, {QFileDevice::WriteOwner, S_IWUSR}, {QFileDevice::ExeOwner, S_IXUSR},
        {QFileDevice::ReadGroup, S_IRGRP}, {QFileDevice::WriteGroup, S_IWGRP}, {QFileDevice::ExeGroup, S_IXGRP},
        {QFileDevice::ReadOther, S_IROTH}, {QFileDevice::WriteOther, S_IWOTH}, {QFileDevice::ExeOther, S_IXOTH},
    };
    for (const auto& [permission, bit] : bits) {
        if (permissions.testFlag(permission))
            mode |= bit;
    }
    return mode;
}

SafeFolder::Kind kindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return SafeFolder::Kind::link;
    if (S_ISDIR(mode))
        return SafeFolder::Kind::folder;
    if (S_ISREG(mode))
        return SafeFolder::Kind::file;
    return SafeFolder::Kind::other;
}

mode_t modeOfRights(SafeFolder::Rights rights)
{
    return rights == SafeFolder::Rights::ownerOnly ? mode_t(0700) : mode_t(0755);
}

// Ours, and nobody else may change it: for the owner-only rights nobody else may even look.
bool judgeRights(const struct stat& info, SafeFolder::Rights rights, const QString& path, QString* error)
{
    if (rights == SafeFolder::Rights::inherited)
        return true;
    if (S_ISLNK(info.st_mode))
        return refuse(error, path + " is a link");
    if (info.st_uid != ::geteuid())
        return refuse(error, path + " belongs to another user (" + QString::number(info.st_uid) + ")");
    const mode_t others = rights == SafeFolder::Rights::ownerOnly ? mode_t(S_IRWXG | S_IRWXO) : mode_t(S_IWGRP | S_IWOTH);
    if ((info.st_mode & others) != 0)
        return refuse(error, path + " lets others change it (mode " + QString::number(info.st_mode & 07777, 8) + ")");
    return true;
}

QString absolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(path)).absoluteFilePath());
}
} // namespace

struct SafeFolder::Levels
{
    std::vector<int> descriptors; // from the anchor down; the last is the folder itself
    ~Levels()
    {
        for (const int descriptor : descriptors)
            ::close(descriptor);
    }
    int deepest() const { return descriptors.back(); }
};

SafeFolder::SafeFolder(QString path, std::unique_ptr<Levels> levels) : _path(std::move(path)), _levels(std::move(levels))
{
}

SafeFolder::~SafeFolder() = default;

namespace {
// The nearest level of path that exists, for a folder outside the anchor whose missing levels
// are made below it one at a time. Nothing above the folder is the user's to judge there.
QString nearestExisting(const QString& path)
{
    QString level = path;
    struct stat info;
    while (level != "/" && ::stat(QFile::encodeName(level).constData(), &info) != 0 && errno == ENOENT)
        level = SafeFolder::folderOf(level);
    return level;
}
} // namespace

SafeFolder::Opened SafeFolder::open(const QString& anchor, const QString& folder, Missing missing)
{
    const QString target = absolute(folder);
    const QString top = anchor.isEmpty() ? QString() : absolute(anchor);
    QString root = target;
    QStringList names;
    if (!top.isEmpty() && (target == top || target.startsWith(top == "/" ? top : top + '/'))) {
        root = top;
        names = target.mid(top.size()).split('/', Qt::SkipEmptyParts);
    } else if (target != "/") {
        // Outside the anchor only the folder itself is the user's to judge; the levels that
        // are missing above it are made one at a time, each relative to the one held above.
        root = folderOf(target);
        if (missing == Missing::create)
            root = nearestExisting(root);
        names = target.mid(root == "/" ? 1 : root.size() + 1).split('/', Qt::SkipEmptyParts);
    }
    auto levels = std::make_unique<Levels>();
    // Above the anchor nothing is the user's: the root is opened the ordinary way.
    const int rootDescriptor = ::open(native(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootDescriptor < 0) {
        const int code = errno;
        QString error;
        fail(&error, "Cannot open the folder " + root, code);
        return {nullptr, error, code == ENOENT};
    }
    levels->descriptors.push_back(rootDescriptor);
    std::unique_ptr<SafeFolder> held(new SafeFolder(root, std::move(levels)));
    for (const QString& name : names) {
        QString error;
        bool refused = false;
        if (!held->enter(name, missing, &error, &refused)) {
            const bool gone = held->inspect(name).kind == Kind::missing;
            return {nullptr, error, gone, refused};
        }
    }
    return {std::move(held), {}};
}

bool SafeFolder::enter(const QString& name, Missing missing, QString* error, bool* refused)
{
    const QString path = filePath(name);
    if (!isOneName(name))
        return refuse(error, "Not a folder name: " + name);
    const int parent = _levels->deepest();
    const auto openLevel = [&] {
        return ::openat(parent, native(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    };
    int level = openLevel();
    if (level < 0 && errno == ENOENT && missing == Missing::create) {
        // Another start may make it at the same moment: what stands there is judged below.
        if (::mkdirat(parent, native(name).constData(), 0755) != 0 && errno != EEXIST)
            return fail(error, "Cannot create folder " + path, errno);
        level = openLevel();
    }
    if (level < 0) {
        const int code = errno;
        const Kind kind = inspect(name).kind;
        if (refused)
            *refused = kind != Kind::missing && kind != Kind::folder;
        if (kind == Kind::link)
            return refuse(error, "Refusing to use " + path + ": it is a link");
        if (kind != Kind::missing && kind != Kind::folder)
            return refuse(error, "Cannot use " + path + ": it is not a folder");
        return fail(error, "Cannot open the folder " + path, code);
    }
    _levels->descriptors.push_back(level);
    _path = path;
    return true;
}

SafeFolder::Entry SafeFolder::inspect(const QString& name) const
{
    Entry entry;
    struct stat info;
    if (::fstatat(_levels->deepest(), native(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return entry;
        entry.kind = Kind::other;
        fail(&entry.error, "Cannot look at " + filePath(name), errno);
        return entry;
    }
    entry.kind = kindOf(info.st_mode);
    entry.size = qint64(info.st_size);
    entry.linkCount = qint64(info.st_nlink);
    entry.identity = FileIdentity{quint64(info.st_dev), quint64(info.st_ino)};
    return entry;
}

bool SafeFolder::createFolder(const QString& name, QString* error) const
{
    if (!isOneName(name))
        return refuse(error, "Not a folder name: " + name);
    if (::mkdirat(_levels->deepest(), native(name).constData(), 0755) != 0)
        return fail(error, "Cannot create folder " + filePath(name), errno);
    return true;
}

bool SafeFolder::createFolder(const QString& name, Rights rights, QString* error) const
{
    if (rights == Rights::inherited)
        return createFolder(name, error);
    if (!isOneName(name))
        return refuse(error, "Not a folder name: " + name);
    const int parent = _levels->deepest();
    const mode_t mode = modeOfRights(rights);
    if (::mkdirat(parent, native(name).constData(), mode) != 0)
        return fail(error, "Cannot create folder " + filePath(name), errno);
    // The mode given to mkdirat passes through the umask: the rights are set on what was made.
    const int made = ::openat(parent, native(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool set = made >= 0 && ::fchmod(made, mode) == 0;
    const int code = errno;
    if (made >= 0)
        ::close(made);
    if (!set) {
        ::unlinkat(parent, native(name).constData(), AT_REMOVEDIR);
        return fail(error, "Cannot set the rights of " + filePath(name), code);
    }
    return true;
}

bool SafeFolder::hasRights(Rights rights, QString* error) const
{
    struct stat info;
    if (::fstat(_levels->deepest(), &info) != 0)
        return fail(error, "Cannot look at " + _path, errno);
    return judgeRights(info, rights, _path, error);
}

bool SafeFolder::entryHasRights(const QString& name, Rights rights, QString* error) const
{
    const QString path = filePath(name);
    if (!isOneName(name))
        return refuse(error, "Not a file name: " + path);
    // O_PATH opens a link itself (judged as such) and a FIFO without waiting for a peer.
    const int descriptor = ::openat(_levels->deepest(), native(name).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return fail(error, "Cannot open " + path, errno);
    struct stat info;
    const bool looked = ::fstat(descriptor, &info) == 0;
    const int code = errno;
    ::close(descriptor);
    if (!looked)
        return fail(error, "Cannot look at " + path, code);
    return judgeRights(info, rights, path, error);
}

bool SafeFolder::removeFolder(const QString& name, QString* error) const
{
    if (!isOneName(name))
        return refuse(error, "Not a folder name: " + filePath(name));
    // AT_REMOVEDIR refuses a link (ENOTDIR) instead of following it.
    if (::unlinkat(_levels->deepest(), native(name).constData(), AT_REMOVEDIR) != 0)
        return fail(error, "Cannot remove the folder " + filePath(name), errno);
    return true;
}

bool SafeFolder::rename(const QString& from, const QString& to, QString* error) const
{
    if (!isOneName(from) || !isOneName(to))
        return refuse(error, "Cannot rename " + filePath(from) + ": not a name");
    const int folder = _levels->deepest();
    if (::renameat2(folder, native(from).constData(), folder, native(to).constData(), RENAME_NOREPLACE) != 0)
        return fail(error, "Cannot rename " + filePath(from) + " to " + to, errno);
    return true;
}

bool SafeFolder::remove(const QString& name, QString* error) const
{
    if (!isOneName(name))
        return refuse(error, "Not a file name: " + filePath(name));
    // unlinkat without AT_REMOVEDIR removes a link itself or a file's name, and refuses a folder.
    if (::unlinkat(_levels->deepest(), native(name).constData(), 0) != 0)
        return fail(error, "Cannot remove " + filePath(name), errno);
    return true;
}

bool SafeFolder::writeNewFile(const QString& name, const QByteArray& bytes, QFileDevice::Permissions permissions,
                              QString* error, NewFileOwner owner) const
{
    const QString path = filePath(name);
    if (!isOneName(name))
        return refuse(error, "Not a file name: " + path);
    const int folder = _levels->deepest();
    // O_EXCL fails on anything at name, a dangling link included, so nothing is followed.
    const int descriptor =
        ::openat(folder, native(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return fail(error, "Cannot create " + path, errno);
    const auto abandon = [&](const QString& what, int code) {
        ::close(descriptor);
        ::unlinkat(folder, native(name).constData(), 0);
        return fail(error, what, code);
    };
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(descriptor, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return abandon("Cannot write " + path, written < 0 ? errno : EIO);
        data += written;
        left -= written;
    }
    if (owner == NewFileOwner::foldersOwner) {
        // A folder with the set-group-ID bit (or a policy) may hand a new file to another
        // group: it is given the folder's owner and group, as the folder's own are.
        struct stat folderInfo;
        if (::fstat(folder, &folderInfo) != 0 || ::fchown(descriptor, folderInfo.st_uid, folderInfo.st_gid) != 0)
            return abandon("Cannot give " + path + " the folder's owner", errno);
    }
    if (::fchmod(descriptor, modeOf(permissions)) != 0 || ::fsync(descriptor) != 0)
        return abandon("Cannot finish " + path, errno);
    if (::close(descriptor) != 0) {
        const int code = errno;
        ::unlinkat(folder, native(name).constData(), 0);
        return fail(error, "Cannot finish " + path, code);
    }
    return true;
}

bool SafeFolder::replace(const QString& from, const QString& to, QString* error) const
{
    if (!isOneName(from) || !isOneName(to))
        return refuse(error, "Cannot replace " + filePath(to) + ": not a file name");
    // renameat() replaces the name at to (a link stays unfollowed) in one step.
    const int folder = _levels->deepest();
    if (::renameat(folder, native(from).constData(), folder, native(to).constData()) != 0)
        return fail(error, "Cannot replace " + filePath(to), errno);
    return true;
}

bool SafeFolder::truncate(const QString& name, QString* error) const
{
    const QString path = filePath(name);
    if (!isOneName(name))
        return refuse(error, "Not a file name: " + path);
    // O_NOFOLLOW refuses a final link; what was opened is judged by its own descriptor.
    const int descriptor =
        ::openat(_levels->deepest(), native(name).constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return fail(error, "Cannot open " + path, errno);
    if (const QString problem = PosixPlainFile::problem(descriptor, path); !problem.isEmpty()) {
        ::close(descriptor);
        return refuse(error, "Refusing to empty " + path + ": " + problem);
    }
    const bool emptied = ::ftruncate(descriptor, 0) == 0;
    const int code = errno;
    ::close(descriptor);
    return emptied || fail(error, "Cannot empty " + path, code);
}

SafeFolder::OpenedFile SafeFolder::openFile(const QString& name, QFileDevice::Permissions permissions,
                                            Removal removal) const
{
    // A name may be unlinked while a descriptor of it is open: both removals are by name here.
    Q_UNUSED(removal);
    const QString path = filePath(name);
    if (!isOneName(name))
        return {nullptr, "Not a file name: " + path, true};
    const int folder = _levels->deepest();
    // O_NONBLOCK: a FIFO planted at the name is opened without waiting, then refused. The
    // file is made with O_EXCL only where nothing stands, so the open knows what it created.
    constexpr int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool created = false;
    int descriptor = -1;
    for (int attempt = 0; attempt < 3 && descriptor < 0; ++attempt) {
        descriptor = ::openat(folder, native(name).constData(), flags);
        if (descriptor >= 0 || errno != ENOENT)
            break;
        descriptor = ::openat(folder, native(name).constData(), flags | O_CREAT | O_EXCL, modeOf(permissions));
        created = descriptor >= 0;
        if (descriptor < 0 && errno != EEXIST)
            break;
    }
    if (descriptor < 0) {
        const int code = errno;
        // Whatever kind of entry took the name (a link, a folder, a device) refuses the log's
        // place; only a failure of the system at a plain name or none is not a refusal.
        const Kind kind = code == ELOOP ? Kind::link : inspect(name).kind;
        if (kind == Kind::link)
            return {nullptr, path + " is a link", true};
        if (kind == Kind::folder)
            return {nullptr, path + " is a folder", true};
        if (kind == Kind::other && code != EACCES && code != EPERM)
            return {nullptr, path + " is not a plain file", true};
        QString error;
        fail(&error, "Cannot open " + path, code);
        return {nullptr, error, false};
    }
    auto file = std::make_unique<SafeFile>(path, qintptr(descriptor));
    if (const QString problem = PosixPlainFile::problem(descriptor, path); !problem.isEmpty()) {
        // Unlinked since the open (a lock's holder lets its name go so): no second name of it,
        // and nothing of it at the name any more. A count of names never rises again from 0.
        if (struct stat opened; ::fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 0) {
            file.reset();
            OpenedFile gone{nullptr, path + " was removed as it was opened", false};
            gone.nameRemoved = true;
            return gone;
        }
        // Only while the name is still the file this open made: someone may have removed it
        // and another file taken the name meanwhile.
        if (created && namesDescriptor(folder, native(name), descriptor))
            ::unlinkat(folder, native(name).constData(), 0);
        file.reset();
        return {nullptr, problem, true};
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return {std::move(file), {}, false};
}

bool SafeFolder::removeOpenFile(const SafeFile& file, QString* error) const
{
    // Only the name that still leads to this file: another file at it is someone else's.
    if (!namesFile(file))
        return refuse(error, file.path() + " is no longer the open file");
    return remove(nameOf(file.path()), error);
}

bool SafeFolder::namesFile(const SafeFile& file) const
{
    const QString name = nameOf(file.path());
    return isOneName(name) && namesDescriptor(_levels->deepest(), native(name), int(file.nativeHandle()));
}

SafeFolder::Read SafeFolder::readFile(const QString& name, qint64 maximumBytes) const
{
    Read read;
    const QString path = filePath(name);
    if (!isOneName(name)) {
        read.error = "Not a file name: " + path;
        read.refused = true;
        return read;
    }
    // O_NONBLOCK: a FIFO or a device at the name is opened without waiting, then refused from
    // its descriptor; the bytes come from that very descriptor, never from the name again.
    const int descriptor =
        ::openat(_levels->deepest(), native(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        const int code = errno;
        read.missing = code == ENOENT;
        read.refused = code == ELOOP;
        read.error = code == ELOOP ? path + " is a link" : "Cannot open " + path + ": " + PosixPlainFile::systemError(code);
        return read;
    }
    const SafeFile file(path, qintptr(descriptor));
    if (const QString problem = PosixPlainFile::problem(descriptor, path); !problem.isEmpty()) {
        read.refused = true;
        read.error = problem;
        return read;
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    QByteArray bytes(qsizetype(std::min<qint64>(maximumBytes + 1, 1 << 16)), Qt::Uninitialized);
    qint64 filled = 0;
    while (true) {
        if (filled == bytes.size()) {
            if (filled > maximumBytes)
                break;
            bytes.resize(qsizetype(std::min<qint64>(maximumBytes + 1, bytes.size() * 2)));
        }
        const ssize_t got = ::read(descriptor, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            read.error = "Cannot read " + path + ": " + PosixPlainFile::systemError(errno);
            return read;
        }
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > maximumBytes) {
        read.tooLarge = true;
        read.error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maximumBytes);
        return read;
    }
    bytes.resize(qsizetype(filled));
    read.bytes = std::move(bytes);
    return read;
}

bool SafeFolder::moveAside(const QString& name, QString* leftover, QString* error) const
{
    if (!isOneName(name))
        return refuse(error, "Not a file name: " + filePath(name));
    const int folder = _levels->deepest();
    const QString aside = leftoverNameFor(name);
    // renameat() moves the entry itself, whatever its kind; RENAME_NOREPLACE is not portable,
    // so the fresh name is one nobody can foresee.
    if (::renameat(folder, native(name).constData(), folder, native(aside).constData()) != 0)
        return fail(error, "Cannot move " + filePath(name) + " aside", errno);
    if (leftover)
        *leftover = aside;
    return true;
}
