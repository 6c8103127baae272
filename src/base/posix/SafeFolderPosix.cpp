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
        // Outside the anchor only the folder itself is the user's to judge.
        root = folderOf(target);
        names = {nameOf(target)};
    }
    makeParentsOutside(top, target, missing);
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
                              QString* error) const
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

SafeFolder::OpenedFile SafeFolder::openFile(const QString& name, QFileDevice::Permissions permissions) const
{
    const QString path = filePath(name);
    if (!isOneName(name))
        return {nullptr, "Not a file name: " + path, true};
    // O_NONBLOCK: a FIFO planted at the name is opened without waiting, then refused.
    const int descriptor = ::openat(_levels->deepest(), native(name).constData(),
                                    O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, modeOf(permissions));
    if (descriptor < 0) {
        const int code = errno;
        QString error;
        fail(&error, "Cannot open " + path, code);
        return {nullptr, code == ELOOP ? path + " is a link" : error, code == ELOOP};
    }
    auto file = std::make_unique<SafeFile>(path, qintptr(descriptor));
    if (const QString problem = PosixPlainFile::problem(descriptor, path); !problem.isEmpty())
        return {nullptr, problem, true};
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return {std::move(file), {}, false};
}
