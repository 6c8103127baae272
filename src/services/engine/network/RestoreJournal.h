#pragma once

#include "base/Json.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class RestoreJournalFolder;

// The restore journal: every change the client makes to the user's Windows network that must
// be undone is first written here, so that a crashed or killed run can still be undone at the
// next start. One small JSON file, replaced atomically and flushed on every change: a client
// with elevation keeps it in a folder of its own that only an elevated process can change
// (RestoreJournalFolder, judged at every open), one without elevation in the application-support
// folder, as an older version did, where any program of the user can write it:
//
//     {"version": 1, "entries": {"systemProxy": {...}, ...}}
//
// Each kind of change has one entry under its own name, written by its owner before the change
// and removed once the change is undone; the file goes when no entry is left. A kind is added
// by its owner alone: an entry of its own and a Kind with its replay. Any number of owners (and a
// fresh object after a crash) share the file. Every object of the process for one place shares
// one folder object and one memory of the entries the process wrote there and has not cleared:
// a file that a program of the user cut short or removed while connected, or a folder that had
// to move on to a fresh name, is then written afresh with everything this run knows it changed,
// never only with what the object writing next recorded.
//
// A journal the client cannot prove its own gives no orders: one at an older version's place, in
// a folder or file a program of the user could change, a link or another kind at its name, one
// that a run wrote whose mark the client no longer keeps (RestoreJournalRunMarks: handed back
// from an earlier run), and every entry of the user's folder that this process did not write
// itself. It is handled as one that cannot be read (each kind's recoverUnrecorded), and what its
// entries named is logged as left; only a kind's replayUntrusted may take something from such an
// entry (the system proxy: the user's own values, over a proxy that is provably ours).
class RestoreJournal
{
public:
    using Log = std::function<void(const QString& message)>;

    static constexpr auto fileName = "restore_journal.json";
    static constexpr int version = 1;

    struct Kind
    {
        QString name;
        // Undoes what the entry records; true when nothing is left to undo (the entry goes).
        std::function<QCoro::Task<bool>(Json entry)> replay;
        // Set instead of replay by a kind that keeps files beside the journal: given the journal
        // the entry was read from, which may lie at another name than this run's.
        std::function<QCoro::Task<bool>(Json entry, std::shared_ptr<RestoreJournal> from)> replayFrom;
        // Runs instead when the file cannot be read: undo what can be found without the entry.
        std::function<QCoro::Task<void>()> recoverUnrecorded;
        // Runs instead of recoverUnrecorded for an entry of a journal the client cannot prove its
        // own: nothing in it is an order; it covers what recoverUnrecorded would do and may take
        // only what the user could set alike from the entry. Unset: recoverUnrecorded.
        std::function<QCoro::Task<void>(Json entry)> replayUntrusted;
    };

    // The folder of its own inside the application-support folder of an elevated client.
    static constexpr auto elevatedFolderName = "restore";

    RestoreJournal(QString filePath, Log log);
    // A journal in a folder that only an elevated process may change, judged at every open;
    // formerPath, when given, is where an older version kept it: read once as untrusted by
    // the next replay, then removed with the ranges files beside it.
    static RestoreJournal elevatedOnly(QString filePath, QString formerPath, Log log);
    // The client's journal for its application-support folder, with or without elevation.
    static RestoreJournal ofClient(const QString& applicationSupportDir, bool elevated, Log log);
    // The same, placed for the process's rights (AdministratorState) at its first use once they
    // are judged, whichever owner uses it first; before that, as without elevation.
    static RestoreJournal ofClient(const QString& applicationSupportDir, Log log);
    static QString filePathOfClient(const QString& applicationSupportDir, bool elevated);

    QString filePath() const;
    // The judged folder of an elevated client's journal, through which the files beside the
    // journal go too; null for a journal in a folder of the user's.
    const RestoreJournalFolder* elevatedFolder() const;

    // Sets the kind's entry (replacing an unreadable file). False, with why, when the file
    // could not be written; the old file is then unchanged.
    bool record(const QString& kind, const Json& entry, QString* error = nullptr);
    // Sets the kind's entry to what `change` makes of the one there (nothing when there is none
    // or the file cannot be read); an empty answer removes the entry. Owners whose entry may
    // be left from a failed replay merge into it instead of overwriting it.
    bool update(const QString& kind, const std::function<std::optional<Json>(std::optional<Json>)>& change,
                QString* error = nullptr);
    // Removes the kind's entry; true when it is gone (or was never there).
    bool clear(const QString& kind, QString* error = nullptr);
    // The kind's entry; nothing when there is none or the file cannot be read.
    std::optional<Json> entry(const QString& kind) const;
    // False when the file is there but cannot be read (cut short, not JSON, another layout).
    bool isReadable() const;
    // Why the file cannot be read; nothing when it can (or is absent).
    std::optional<QString> unreadableProblem() const;

    // When the file cannot be read, is gone or lacks an entry this object wrote and has not
    // cleared: writes those back (beside the readable entries). A kind is cleared by the
    // object that writes it, so a missing one was lost, not undone. True when nothing was
    // lost or it was written; the kinds written back in `restored`.
    bool recordAfresh(QString* error = nullptr, QStringList* restored = nullptr);

    // Replays the entries of the kinds given, in their order; an entry whose replay answers
    // true goes unless it was replaced meanwhile. An unreadable file is logged and ignored:
    // each kind recovers what it can without its entry, and the file stays until the next
    // record replaces it (other owners recover their kinds from it the same way). An elevated
    // client's journal is looked for at its name and at every fresh name in the folder above
    // (bounded); each is replayed so, and what is left of an earlier run's takes this run's
    // mark. Every journal that is not the client's alone, an older version's and each entry of
    // the user's folder that this process did not write are gathered, and after the client's own
    // all of them together get one recovery round (a kind's replayUntrusted the first entry of
    // its kind); then their folders are moved aside, the older version's removed, the entries
    // cleared. Each kind recovers at most once in a replay.
    QCoro::Task<void> replay(QList<Kind> kinds);

    // A new process in a test: every place forgotten, and the run's mark.
    static void forgetThisProcess();

private:
    struct Contents
    {
        Json entries = Json::object();
        bool readable = true;
        bool trusted = true; // false: the folder or the file is not the client's alone
        QString problem;
        QString run; // the mark of the run that wrote it
    };
    // What every object of the process shares for one place.
    struct Place
    {
        std::shared_ptr<const RestoreJournalFolder> folder; // null for a journal in a folder of the user's
        Json written = Json::object(); // the entries the process wrote and has not cleared
        bool leftoversRemoved = false;
    };
    static QMap<QString, std::shared_ptr<Place>>& places();
    static std::shared_ptr<Place> placeAt(const QString& filePath, bool elevated, const Log& log);
    // What a replay found that gives no orders, and what it did about it.
    struct Untrusted
    {
        struct Found
        {
            QString where;
            Contents contents;
            std::shared_ptr<RestoreJournal> clearFrom; // the journal whose entries go after the round
        };
        QList<Found> found;
        QStringList recovered; // the kinds whose recoverUnrecorded (or replayUntrusted) ran
        QStringList owed;      // marks of earlier runs whose journal could not take this run's
    };

    Contents load() const;
    static Contents parse(const QByteArray& bytes);
    bool store(const Json& entries, QString* error);
    // Contents that cannot serve as the base of a change, with why; nothing when they can.
    std::optional<QString> _notABase(const Contents& contents) const;
    // Gives the untrusted ones found one recovery round of each kind.
    QCoro::Task<void> _replayUntrusted(const QList<Kind>& kinds, std::shared_ptr<Untrusted> done) const;
    void _findFormer(std::shared_ptr<Untrusted> done) const;
    void _removeFormer() const;
    // The journal where it lies now; ours: this run's place, whose folder may move on to a
    // fresh name meanwhile (another is only looked at).
    QCoro::Task<void> _replayPlace(QList<Kind> kinds, std::shared_ptr<Untrusted> done, bool ours);
    // What is left of an earlier run's journal takes this run's mark.
    void _takeOver(std::shared_ptr<Untrusted> done);
    // The entry was written by this process and not cleared since: it is this run's own.
    bool _wroteItself(const std::string& kind, const Json& entry) const;
    // Places a journal of ofClient(dir, log) once the rights are judged.
    void _place() const;
    // What an unreadable file is started afresh with: every entry this process wrote here.
    Json remembered() const;
    void remember(const std::string& kind, const std::optional<Json>& entry);

    mutable QString _filePath;
    Log _log;
    mutable std::shared_ptr<Place> _shared;
    mutable QString _formerPath;
    // In the user's folder, which any program of the user can write: only what this process
    // wrote is the client's own.
    mutable bool _userWritable = false;
    // For ofClient(dir, log) until it is placed.
    mutable QString _unplacedClientDir;
};
