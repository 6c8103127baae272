#pragma once

#include "base/FileIdentity.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <memory>
#include <optional>

class SafeFile;

// A folder in the user's reach, held open, and the file acts of the elevated client inside it:
// the one place where the client writes, appends, empties, removes, renames or creates in a
// folder the user can write. Every level from the anchor (the user's profile folder) down is
// opened once by its own name, never through a link, judged from what was opened (a real
// folder) and held until the object goes: on Windows without delete sharing, so no level can
// be renamed or replaced meanwhile; elsewhere each level is reached from the descriptor of the
// one above it, so a name swapped for a link after the check is never walked through.
// The acts take one name inside the deepest level and decide on the handle of what they opened.
class SafeFolder
{
public:
    // A symbolic link, a junction or any other reparse point counts as a link.
    enum class Kind { missing, file, folder, link, other };

    struct Entry
    {
        Kind kind = Kind::missing;
        qint64 size = 0;
        qint64 linkCount = 1; // names of the same file; above 1 for a hard link
        std::optional<FileIdentity> identity; // of what stands there (a link's own, never its target's)
        QString error;        // why the name could not be looked at (kind is other then)
    };

    enum class Missing { refuse, create };

    struct Opened
    {
        std::unique_ptr<SafeFolder> folder; // null when refused or missing
        QString error;
        bool missing = false; // a level is missing (with Missing::refuse)
        bool refused = false; // a level is a link or no folder (not a failure of the system)
    };

    struct OpenedFile
    {
        std::unique_ptr<SafeFile> file; // null when refused or failed
        QString error;
        bool refused = false; // a link, a hard link or no plain file stands there
        // The file's last name went as it was opened (its holder removed it, a link count of 0
        // then, or its removal is pending): the name may be taken again at once.
        bool nameRemoved = false;
        // Another handle holds the file open and shares nothing that this open needs (on
        // Windows a lock file, opened with Removal::whileOpen by another process).
        bool inUse = false;
    };

    struct Read
    {
        std::optional<QByteArray> bytes; // nothing when missing, refused, too large or failed
        QString error;
        bool missing = false; // nothing stands at the name (or a level is missing)
        bool refused = false; // a link, a hard link or no plain file stands there (or on the way)
        bool tooLarge = false;
    };

    // The user's profile folder, from which the folders below it are judged; set once at
    // start-up. A folder elsewhere is judged alone (nothing above it is the user's).
    static void setProfileFolder(const QString& folder);
    static QString profileFolder();

    // Holds folder from the profile folder down; missing levels are created one at a time
    // with Missing::create, each relative to the level held above it.
    static Opened open(const QString& folder, Missing missing);
    // The same from anchor down. A folder outside anchor is judged alone; with Missing::create
    // its missing levels are made one at a time below the nearest level that exists.
    static Opened open(const QString& anchor, const QString& folder, Missing missing);
    // Reads the plain file at path through its folder held from the profile folder down (read).
    static Read readFileAt(const QString& path, qint64 maximumBytes);

    ~SafeFolder();
    SafeFolder(const SafeFolder&) = delete;
    SafeFolder& operator=(const SafeFolder&) = delete;

    // Holds one level further down: name is an entry of the deepest level. refused, when
    // given, tells a link or a non-folder there from a failure of the system.
    bool enter(const QString& name, Missing missing, QString* error = nullptr, bool* refused = nullptr);

    const QString& path() const { return _path; }
    QString filePath(const QString& name) const { return _path + '/' + name; }

    // What stands at name, a final link not followed.
    Entry inspect(const QString& name) const;
    // Creates exactly one folder; fails when anything stands there already.
    bool createFolder(const QString& name, QString* error = nullptr) const;
    // Who may change a folder the client makes: as the folder above it lets (inherited), its
    // owner alone (ownerOnly: the update's private folder), or only an elevated process while
    // the user may read (elevatedOnly: the restore journal's folder).
    enum class Rights { inherited, ownerOnly, elevatedOnly };
    // Creates exactly one folder, its rights set on its own handle before anything is put in
    // it; fails when anything stands there already.
    bool createFolder(const QString& name, Rights rights, QString* error = nullptr) const;
    // Whether the deepest level still has rights, judged from its handle: its owner, and no
    // entry that lets anyone else write, add, delete or change the rights.
    bool hasRights(Rights rights, QString* error = nullptr) const;
    // The same for one entry (a file or folder) of the deepest level, judged from a handle of it
    // opened without following a link.
    bool entryHasRights(const QString& name, Rights rights, QString* error = nullptr) const;
    // Removes the name itself: a link (never what it names) or one name of a file. A real
    // folder refuses; so does nothing there.
    bool remove(const QString& name, QString* error = nullptr) const;
    // Removes an empty folder of one name; a link there (never what it names), a file or a
    // folder with anything in it refuses.
    bool removeFolder(const QString& name, QString* error = nullptr) const;
    // Gives the entry at from (a file, a folder, or a link itself, never followed) the name to,
    // both names of this folder; fails when anything stands at to.
    bool rename(const QString& from, const QString& to, QString* error = nullptr) const;
    // Who owns a new file: whoever the system makes it (the creator, or what a policy names),
    // or the folder's owner (a folder whose files are judged by their owner, as the restore
    // journal's: a policy that makes the creator the owner must not make them another's).
    enum class NewFileOwner { systemDefault, foldersOwner };
    // A new file (failing when anything stands there, a link included), written, given its
    // permissions (not on Windows: the folder's inherited rules apply) and owner, and flushed;
    // one it could not finish is removed again.
    bool writeNewFile(const QString& name, const QByteArray& bytes, QFileDevice::Permissions permissions,
                      QString* error = nullptr, NewFileOwner owner = NewFileOwner::systemDefault) const;
    // Moves the plain file from over to, both names of this folder, in one step: what stood
    // at to, a link included, is replaced and not followed. Fails where the system refuses
    // to replace to (on Windows, a running program's file).
    bool replace(const QString& from, const QString& to, QString* error = nullptr) const;
    // Empties a plain file of one name in place.
    bool truncate(const QString& name, QString* error = nullptr) const;
    // How a file openFile opens is removed again, if ever.
    enum class Removal {
        byName,    // by remove() once it is closed; on Windows nobody may delete or rename it meanwhile
        whileOpen, // by removeOpenFile() while it is still open (a lock file); on Windows its handle
                   // may delete it and shares that with no other handle: nobody else can rename or
                   // delete it, and another open of it meanwhile is inUse
    };
    // Opens a plain file of one name for reading and appending, created when missing (with
    // permissions) and never emptied; a link, a hard link or a folder there refuses.
    // A file this open created is removed again when it then refuses.
    OpenedFile openFile(const QString& name, QFileDevice::Permissions permissions = defaultFilePermissions,
                        Removal removal = Removal::byName) const;
    // Removes the name of file, which openFile opened in this folder with Removal::whileOpen,
    // while it stays open: on Windows through the file's own handle (FileDispositionInfo; the
    // name goes when its last handle closes), elsewhere by its name in this folder.
    bool removeOpenFile(const SafeFile& file, QString* error = nullptr) const;
    // Whether file (opened in this folder) is still the very file its name here stands for: a
    // name removed or given to another file meanwhile (a link there not followed) says no. A
    // lock taken on a handle holds only while this is so.
    bool namesFile(const SafeFile& file) const;
    // Opens the plain file of one name for reading without waiting (a FIFO or a device at the
    // name never blocks), judges it from what was opened and reads up to maximumBytes from
    // that same handle; more than that is tooLarge, not a part.
    Read readFile(const QString& name, qint64 maximumBytes) const;
    // Renames whatever stands at name (never followed: a link, a folder, a FIFO, a device) to
    // a fresh leftover name beside it, for a client's own name another kind of entry took.
    // leftover, when given, receives the new name.
    bool moveAside(const QString& name, QString* leftover = nullptr, QString* error = nullptr) const;

    static constexpr QFileDevice::Permissions defaultFilePermissions =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

    // The folder and name of path, for the callers that hold a full path.
    static QString folderOf(const QString& path);
    static QString nameOf(const QString& path);

    // The leftover name moveAside gives name: nobody can foresee it.
    static QString leftoverNameFor(const QString& name);

private:
    struct Levels;
    SafeFolder(QString path, std::unique_ptr<Levels> levels);

    QString _path;
    std::unique_ptr<Levels> _levels;
};
