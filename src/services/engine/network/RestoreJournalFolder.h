#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class SafeFolder;

// The folder of its own that an elevated client keeps its restore journal and the journal's
// ranges files in: the journal gives an elevated replay its orders, so only an elevated process
// may change what it holds. The client creates the folder with those rights (SafeFolder's
// elevatedOnly) and judges, from the handles it acts through, the folder and the file at every
// open: one the user made beforehand, whose rights were loosened or whose owner changed, or
// holding a file the user could change, is not the client's alone. Its content is never taken
// as orders; it is moved aside under a leftover name (kept for whoever wants to look) and made
// afresh at the next write. One that cannot be moved aside (another program holds it open
// without delete sharing) never stops the journal: the folder takes a fresh name that no
// program of the user can foresee ("restore." and random letters) for the rest of the process,
// said in the start-up log. The parent is the user's, so a start finds such names by listing
// it (freshPlaces), never by guessing them.
class RestoreJournalFolder
{
public:
    using Log = std::function<void(const QString& message)>;

    // Leftover names start so: "<name>.untrusted-<random>".
    static constexpr auto leftoverInfix = ".untrusted-";
    // How often a process may take a fresh name: each one is random, so a second is needed
    // only when something took the first at that very moment.
    static constexpr int freshNames = 3;
    // The letters after "<name>." of a fresh name.
    static constexpr int freshNameLength = 12;
    // What a start looks at among the names in the parent that are shaped as fresh names.
    static constexpr int maximumFreshPlaces = 64;

    RestoreJournalFolder(QString path, Log log);

    // Whose log the next calls write to: every object of the process for this place shares the
    // folder, and one that is gone must not be written to, so each sets its own before it acts.
    void logTo(Log log) const { _log = std::move(log); }

    // Where the folder is now: its first name, or the fresh name it moved on to.
    QString path() const { return _path; }
    const QString& firstPath() const { return _firstPath; }
    QString filePath(const QString& name) const;

    struct Read
    {
        std::optional<QByteArray> bytes; // nothing when no such file (or folder) stands there
        bool trusted = true;             // false: the folder or the file failed the judgement
        QString problem;                 // why not trusted, or why it could not be read
        bool failed = false;             // the file stands there but could not be read in whole
    };
    // Reads the file of name, at most maxBytes of it (more counts as failed).
    Read read(const QString& name, qint64 maxBytes) const;
    // Replaces name's content at once (a fresh file beside it moved over it). The folder is
    // created with its rights when missing; one that fails the judgement is moved aside first.
    bool write(const QString& name, const QByteArray& bytes, QString* error = nullptr) const;
    // Removes the file of name (none there counts as removed).
    bool remove(const QString& name, QString* error = nullptr) const;
    // Moves the folder aside under a leftover name, saying why in the log; when that fails, the
    // folder moves on to a fresh name (unless moveOn is false: a place a start only looks at).
    // True when nothing stands at its name afterwards or it moved on.
    bool moveAside(const QString& why, bool moveOn = true) const;

    // The folders in the parent shaped as fresh names of the first name ("<name>." and up to
    // freshNameLength letters or digits, as an older version's "<name>.1" too; never a name
    // below one of them), the current one left out: those the machine store keeps, then at
    // most maximumFreshPlaces others found by listing, in name order.
    QStringList freshPlaces() const;
    // Removes the folder at path when nothing is left in it (a fresh name whose journal is done).
    static void removeIfEmpty(const QString& path);

private:
    // Holds the folder (made with its rights when missing and create is set): nothing when it
    // is missing, with error empty, or when it cannot be held (refused: something else stands
    // at its name).
    std::unique_ptr<SafeFolder> _hold(bool create, QString* error, bool* refused = nullptr) const;
    std::optional<QString> _judge(const SafeFolder& folder, const QString& name) const;
    // Takes a fresh name; false when the process took freshNames of them already.
    bool _moveOn() const;

    // Shared by every copy of the journal that holds this folder.
    mutable QString _path;
    QString _firstPath;
    mutable int _freshNamesUsed = 0;
    mutable Log _log;
};
