#include "services/engine/network/RestoreJournal.h"

#include "logging/StartupLog.h"
#include "platform/AdministratorState.h"
#include "platform/SafeFileSystem.h"
#include "services/engine/network/ChinaRouteSetJournal.h"
#include "services/engine/network/RestoreJournalFolder.h"
#include "services/engine/network/RestoreJournalRunMarks.h"

#include "storage/AtomicFile.h"

#include <QDir>

#include <utility>

namespace {
// Far above any real journal: a file this large is not ours.
constexpr qint64 maximumBytes = 1024 * 1024;
// What the log quotes of an entry that gives no orders.
constexpr qsizetype maximumQuotedEntry = 400;

QString quoted(const Json& entry)
{
    QString text = QString::fromStdString(entry.dump(-1, ' ', true, Json::error_handler_t::replace));
    if (text.size() > maximumQuotedEntry)
        text = text.left(maximumQuotedEntry) + QStringLiteral("...");
    return text;
}
} // namespace

QMap<QString, std::shared_ptr<RestoreJournal::Place>>& RestoreJournal::places()
{
    static QMap<QString, std::shared_ptr<Place>> byPath;
    return byPath;
}

std::shared_ptr<RestoreJournal::Place> RestoreJournal::placeAt(const QString& filePath, bool elevated, const Log& log)
{
    if (filePath.isEmpty())
        return std::make_shared<Place>();
    const QString key = (elevated ? QStringLiteral("elevated:") : QStringLiteral("user:")) + QDir::cleanPath(filePath);
    // Kept for the whole process: an object made later (an owner's short-lived one among them)
    // must find the fresh name the folder moved on to and what the run recorded, even when no
    // other object of the place is left meanwhile.
    std::shared_ptr<Place>& place = places()[key];
    if (!place) {
        place = std::make_shared<Place>();
        if (elevated)
            place->folder = std::make_shared<const RestoreJournalFolder>(SafeFolder::folderOf(filePath), log);
    }
    return place;
}

void RestoreJournal::forgetThisProcess()
{
    // Objects made before keep theirs, as the objects of a process that has gone.
    places().clear();
    RestoreJournalRunMarks::forgetThisRun();
}

RestoreJournal::RestoreJournal(QString filePath, Log log) : _filePath(std::move(filePath)), _log(std::move(log))
{
    if (!_log)
        _log = [](const QString&) {};
    _shared = placeAt(_filePath, false, _log);
}

RestoreJournal RestoreJournal::elevatedOnly(QString filePath, QString formerPath, Log log)
{
    RestoreJournal journal(std::move(filePath), log);
    journal._shared = placeAt(journal._filePath, true, journal._log);
    journal._formerPath = std::move(formerPath);
    return journal;
}

RestoreJournal RestoreJournal::ofClient(const QString& applicationSupportDir, bool elevated, Log log)
{
    const QString former = QDir(applicationSupportDir).filePath(QString::fromLatin1(fileName));
    if (!elevated) {
        RestoreJournal journal(former, std::move(log));
        journal._userWritable = true;
        return journal;
    }
    return elevatedOnly(filePathOfClient(applicationSupportDir, true), former, std::move(log));
}

RestoreJournal RestoreJournal::ofClient(const QString& applicationSupportDir, Log log)
{
    RestoreJournal journal = ofClient(applicationSupportDir, false, std::move(log));
    journal._unplacedClientDir = applicationSupportDir;
    journal._place();
    return journal;
}

void RestoreJournal::_place() const
{
    if (_shared->folder)
        _shared->folder->logTo(_log);
    // The rights never change once judged: every copy places itself alike.
    if (_unplacedClientDir.isEmpty() || !AdministratorState::isSet())
        return;
    const RestoreJournal placed = ofClient(_unplacedClientDir, AdministratorState::hasAdministratorRights(), _log);
    _filePath = placed._filePath;
    _shared = placed._shared;
    _formerPath = placed._formerPath;
    _userWritable = placed._userWritable;
    _unplacedClientDir.clear();
    if (_shared->folder)
        _shared->folder->logTo(_log);
}

QString RestoreJournal::filePath() const
{
    _place();
    // The folder may have moved on to a fresh name.
    return _shared->folder ? _shared->folder->filePath(SafeFolder::nameOf(_filePath)) : _filePath;
}

const RestoreJournalFolder* RestoreJournal::elevatedFolder() const
{
    _place();
    return _shared->folder.get();
}

QString RestoreJournal::filePathOfClient(const QString& applicationSupportDir, bool elevated)
{
    const QDir folder(applicationSupportDir);
    if (!elevated)
        return folder.filePath(QString::fromLatin1(fileName));
    return QDir(folder.filePath(QString::fromLatin1(elevatedFolderName))).filePath(QString::fromLatin1(fileName));
}

RestoreJournal::Contents RestoreJournal::parse(const QByteArray& bytes)
{
    Contents contents;
    const std::optional<Json> document = JsonUtil::parse(bytes);
    const JsonUtil::FieldRead<qint64> fileVersion =
        document ? JsonUtil::readInteger(*document, "version") : JsonUtil::FieldRead<qint64>{};
    const Json* entries = document ? JsonUtil::find(*document, "entries") : nullptr;
    if (!document || !fileVersion.ok() || fileVersion.value != version || !entries || !entries->is_object()) {
        contents.readable = false;
        contents.problem = document ? QStringLiteral("the file has another layout") : QStringLiteral("the file is not complete JSON");
        return contents;
    }
    contents.entries = *entries;
    if (const Json* run = JsonUtil::find(*document, "run"); run && run->is_string())
        contents.run = QString::fromStdString(run->get<std::string>());
    return contents;
}

RestoreJournal::Contents RestoreJournal::load() const
{
    _place();
    // The single-instance lock makes this process the journal's only writer; the first read
    // clears what a write killed before its rename left behind.
    if (!std::exchange(_shared->leftoversRemoved, true))
        AtomicFile::removeLeftovers(_filePath);
    Contents contents;
    auto unreadable = [&contents](QString problem) {
        contents.readable = false;
        contents.problem = std::move(problem);
        return contents;
    };
    if (const std::shared_ptr<const RestoreJournalFolder> folder = _shared->folder) {
        const RestoreJournalFolder::Read read = folder->read(SafeFolder::nameOf(_filePath), maximumBytes);
        contents.trusted = read.trusted;
        contents.problem = read.problem;
        if (read.failed)
            return unreadable(read.problem);
        if (!read.bytes)
            return contents;
        Contents parsed = parse(*read.bytes);
        parsed.trusted = read.trusted;
        if (!read.trusted)
            parsed.problem = read.problem;
        // The folder is the client's, but its name is not: one handed back from an earlier run
        // is judged by the mark the machine store keeps.
        if (parsed.trusted && parsed.readable && RestoreJournalRunMarks::areKept()) {
            QString why;
            const std::optional<QStringList> kept = RestoreJournalRunMarks::kept(&why);
            if (!kept || parsed.run.isEmpty() || !kept->contains(parsed.run)) {
                parsed.trusted = false;
                parsed.problem = kept ? QStringLiteral("written by no run whose journal the client keeps as orders (one "
                                                       "handed back from an earlier run)")
                                      : why;
            }
        }
        return parsed;
    }
    // Judged and read on one descriptor, opened without waiting (a FIFO at the name never blocks).
    const SafeFolder::Read read = SafeFolder::readFileAt(_filePath, maximumBytes);
    if (read.missing)
        return contents;
    if (read.tooLarge)
        return unreadable(QStringLiteral("the file is too large"));
    if (!read.bytes)
        return unreadable(read.error);
    return parse(*read.bytes);
}

std::optional<QString> RestoreJournal::_notABase(const Contents& contents) const
{
    if (!contents.trusted)
        return QStringLiteral("not the client's alone: ") + contents.problem;
    if (!contents.readable)
        return contents.problem;
    return std::nullopt;
}

bool RestoreJournal::store(const Json& entries, QString* error)
{
    _place();
    const std::shared_ptr<const RestoreJournalFolder> folder = _shared->folder;
    if (entries.empty()) {
        // Removed through the held folder: the journal lies where the user can write.
        QString why;
        if (folder)
            return folder->remove(SafeFolder::nameOf(_filePath), error);
        if (SafeFileSystem::inspect(_filePath).kind == SafeFileSystem::Kind::missing
            || SafeFileSystem::removeFile(_filePath, &why))
            return true;
        if (error)
            *error = QStringLiteral("could not remove ") + _filePath + QStringLiteral(": ") + why;
        return false;
    }
    Json document = Json::object();
    document["version"] = version;
    if (!folder)
        document["entries"] = entries;
    if (!folder)
        return AtomicFile::write(_filePath, JsonUtil::dumpBytes(document, 2), error);
    // The mark is kept before the journal names it: a journal whose mark could not be kept
    // would give no orders, so nothing is recorded then.
    if (RestoreJournalRunMarks::areKept()) {
        if (!RestoreJournalRunMarks::keepThisRun(error))
            return false;
        document["run"] = JsonUtil::toStd(RestoreJournalRunMarks::thisRun());
    }
    document["entries"] = entries;
    return folder->write(SafeFolder::nameOf(_filePath), JsonUtil::dumpBytes(document, 2), error);
}

Json RestoreJournal::remembered() const
{
    return _shared->written;
}

void RestoreJournal::remember(const std::string& kind, const std::optional<Json>& entry)
{
    if (entry)
        _shared->written[kind] = *entry;
    else
        _shared->written.erase(kind);
}

bool RestoreJournal::record(const QString& kind, const Json& entry, QString* error)
{
    Contents contents = load();
    if (const std::optional<QString> problem = _notABase(contents)) {
        _log(QStringLiteral("Restore journal unreadable (%1); starting it afresh with what this run recorded").arg(*problem));
        contents.entries = remembered();
    }
    const std::string key = JsonUtil::toStd(kind);
    contents.entries[key] = entry;
    if (!store(contents.entries, error))
        return false;
    remember(key, entry);
    return true;
}

bool RestoreJournal::update(const QString& kind, const std::function<std::optional<Json>(std::optional<Json>)>& change,
                            QString* error)
{
    Contents contents = load();
    const std::optional<QString> problem = _notABase(contents);
    const bool readable = !problem;
    if (problem) {
        _log(QStringLiteral("Restore journal unreadable (%1); starting it afresh with what this run recorded").arg(*problem));
        contents.entries = remembered();
    }
    const std::string key = JsonUtil::toStd(kind);
    std::optional<Json> current;
    if (const Json* found = JsonUtil::find(contents.entries, key))
        current = *found;
    const std::optional<Json> changed = change(current);
    // Unchanged in a readable file: nothing to write. Read from memory, the file still has to
    // be written back.
    if (changed == current && readable)
        return true;
    if (changed)
        contents.entries[key] = *changed;
    else
        contents.entries.erase(key);
    if (!readable && contents.entries.empty()) {
        remember(key, changed);
        return true; // nothing of this run to record: the unreadable file stays for the start-up's rule
    }
    if (!store(contents.entries, error))
        return false;
    remember(key, changed);
    return true;
}

bool RestoreJournal::clear(const QString& kind, QString* error)
{
    const std::string key = JsonUtil::toStd(kind);
    Contents contents = load();
    if (_notABase(contents)) {
        // What else this run recorded must survive the unreadable file.
        remember(key, std::nullopt);
        return remembered().empty() || recordAfresh(error);
    }
    if (!contents.entries.contains(key)) {
        remember(key, std::nullopt);
        return true;
    }
    contents.entries.erase(key);
    if (!store(contents.entries, error))
        return false;
    remember(key, std::nullopt);
    return true;
}

bool RestoreJournal::recordAfresh(QString* error, QStringList* restored)
{
    Contents contents = load();
    const std::optional<QString> notABase = _notABase(contents);
    if (notABase)
        contents.entries = Json::object();
    QStringList missing;
    for (const auto& [kind, entry] : _shared->written.items())
        if (!contents.entries.contains(kind)) {
            contents.entries[kind] = entry;
            missing << QString::fromStdString(kind);
        }
    if (restored)
        *restored = missing;
    if (missing.isEmpty())
        return true;
    const QString why = notABase.value_or(QStringLiteral("entries gone"));
    if (!store(contents.entries, error))
        return false;
    _log(QStringLiteral("Restore journal lost (%1); recorded afresh what this run changed: %2")
             .arg(why, missing.join(QStringLiteral(", "))));
    return true;
}

std::optional<Json> RestoreJournal::entry(const QString& kind) const
{
    const Contents contents = load();
    if (!contents.trusted)
        return std::nullopt;
    const Json* found = JsonUtil::find(contents.entries, JsonUtil::toStd(kind));
    if (!found)
        return std::nullopt;
    return *found;
}

// A journal that is not the client's alone says no more than one that cannot be read.
bool RestoreJournal::isReadable() const
{
    return !_notABase(load());
}

std::optional<QString> RestoreJournal::unreadableProblem() const
{
    return _notABase(load());
}

bool RestoreJournal::_wroteItself(const std::string& kind, const Json& entry) const
{
    const Json* written = JsonUtil::find(_shared->written, kind);
    return written && *written == entry;
}

QCoro::Task<void> RestoreJournal::replay(QList<Kind> kinds)
{
    _place();
    // A copy serves after the waits, whoever owns this; it shares the place with it.
    RestoreJournal journal = *this;
    const auto found = std::make_shared<Untrusted>();
    // Where an earlier run's journal may lie besides this run's name: the fresh names it moved
    // on to, found by listing the folder above, never by a name of its own below them.
    const QStringList freshPlaces = journal._shared->folder ? journal._shared->folder->freshPlaces() : QStringList();
    co_await journal._replayPlace(kinds, found, true);
    QStringList stillUsed;
    for (const QString& folder : freshPlaces) {
        RestoreJournal earlier = elevatedOnly(QDir(folder).filePath(QString::fromLatin1(fileName)), {}, journal._log);
        co_await earlier._replayPlace(kinds, found, false);
        if (SafeFileSystem::inspect(earlier.filePath()).kind == SafeFileSystem::Kind::missing)
            RestoreJournalFolder::removeIfEmpty(folder);
        else if (earlier.isReadable())
            stillUsed << SafeFolder::nameOf(folder);
    }
    journal._findFormer(found);
    co_await journal._replayUntrusted(kinds, found);
    journal._removeFormer();
    if (journal._shared->folder) {
        const RestoreJournalFolder& folder = *journal._shared->folder;
        if (folder.path() != folder.firstPath())
            stillUsed.prepend(SafeFolder::nameOf(folder.path()));
        QString error;
        if (!RestoreJournalRunMarks::keepOnly(found->owed, &error) || !RestoreJournalRunMarks::keepOnlyPlaces(stillUsed, &error))
            journal._log(QStringLiteral("Restore journal: the marks of earlier runs stay: %1").arg(error));
    }
}

QCoro::Task<void> RestoreJournal::_replayPlace(QList<Kind> kinds, std::shared_ptr<Untrusted> done, bool ours)
{
    RestoreJournal& journal = *this;
    const QString where = journal.filePath();
    const Contents contents = journal.load();
    if (!contents.trusted) {
        journal._log(QStringLiteral("Restore journal %1 is not the client's alone (%2): its entries are not taken as orders")
                         .arg(where, contents.problem));
        done->found << Untrusted::Found{where, contents, nullptr};
        // Its ranges files are read by nobody: the folder goes now, its entries stay for the round.
        if (journal._shared->folder)
            journal._shared->folder->moveAside(contents.problem, ours);
        co_return;
    }
    if (!contents.readable) {
        journal._log(QStringLiteral("Restore journal unreadable, ignored: %1").arg(contents.problem));
        for (const Kind& kind : kinds) {
            if (done->recovered.contains(kind.name))
                continue;
            done->recovered << kind.name;
            if (kind.recoverUnrecorded)
                co_await kind.recoverUnrecorded();
        }
        co_return;
    }
    Contents foreign;
    const auto from = std::make_shared<RestoreJournal>(journal);
    for (const Kind& kind : kinds) {
        const std::string key = JsonUtil::toStd(kind.name);
        const Json* recorded = JsonUtil::find(contents.entries, key);
        if (!recorded)
            continue;
        const Json replayed = *recorded;
        if (journal._userWritable && !journal._wroteItself(key, replayed)) {
            foreign.entries[key] = replayed;
            continue;
        }
        bool undone = false;
        if (kind.replayFrom)
            undone = co_await kind.replayFrom(replayed, from);
        else if (kind.replay)
            undone = co_await kind.replay(replayed);
        if (!undone)
            continue;
        // A change recorded while the replay ran is the current one: it stays.
        if (journal.entry(kind.name) != std::optional<Json>(replayed))
            continue;
        QString error;
        if (!journal.clear(kind.name, &error))
            journal._log(QStringLiteral("Restore journal: could not remove the replayed entry %1: %2").arg(kind.name, error));
    }
    if (!foreign.entries.empty()) {
        journal._log(QStringLiteral("Restore journal %1 lies where any program of the user can write it: the entries this "
                                    "run did not write are not taken as orders")
                         .arg(where));
        done->found << Untrusted::Found{where, foreign, from};
    }
    journal._takeOver(done);
}

void RestoreJournal::_takeOver(std::shared_ptr<Untrusted> done)
{
    if (!_shared->folder || !RestoreJournalRunMarks::areKept())
        return;
    const Contents left = load();
    if (!left.trusted || !left.readable || left.entries.empty() || left.run == RestoreJournalRunMarks::thisRun())
        return;
    QString error;
    if (store(left.entries, &error))
        return;
    _log(QStringLiteral("Restore journal %1: what is left of an earlier run could not take this run's mark: %2").arg(filePath(), error));
    done->owed << left.run;
}

// As for a journal that cannot be read: each kind recovers what it proves its own without an
// entry, once for all the journals found, and what their entries named is left and said; a
// kind's replayUntrusted takes the first entry of its kind instead. Nothing of them goes into
// the client's own journal.
QCoro::Task<void> RestoreJournal::_replayUntrusted(const QList<Kind>& kinds, std::shared_ptr<Untrusted> done) const
{
    if (done->found.isEmpty())
        co_return;
    const Log log = _log;
    for (const Kind& kind : kinds) {
        std::optional<Json> taken;
        for (const Untrusted::Found& found : done->found) {
            const Json* recorded =
                found.contents.readable ? JsonUtil::find(found.contents.entries, JsonUtil::toStd(kind.name)) : nullptr;
            if (!recorded)
                continue;
            if (kind.replayUntrusted)
                // The kind says itself what it took from the entry.
                log(QStringLiteral("Restore journal %1: its %2 entry gives no orders; only what the user could set "
                                   "alike is taken from it: %3")
                        .arg(found.where, kind.name, quoted(*recorded)));
            else
                log(QStringLiteral("Restore journal %1: its %2 entry gives no orders; what it names is left as it is: %3")
                        .arg(found.where, kind.name, quoted(*recorded)));
            if (!taken && kind.replayUntrusted)
                taken = *recorded;
        }
        if (taken) {
            done->recovered << kind.name;
            co_await kind.replayUntrusted(*taken);
            continue;
        }
        if (done->recovered.contains(kind.name))
            continue;
        done->recovered << kind.name;
        if (kind.recoverUnrecorded)
            co_await kind.recoverUnrecorded();
    }
    for (const Untrusted::Found& found : done->found) {
        if (!found.clearFrom)
            continue;
        for (const auto& [key, entry] : found.contents.entries.items())
            if (found.clearFrom->entry(QString::fromStdString(key)) == std::optional<Json>(entry))
                found.clearFrom->clear(QString::fromStdString(key));
    }
}

void RestoreJournal::_findFormer(std::shared_ptr<Untrusted> done) const
{
    if (_formerPath.isEmpty() || SafeFileSystem::inspect(_formerPath).kind == SafeFileSystem::Kind::missing)
        return;
    RestoreJournal former(_formerPath, _log);
    Contents contents = former.load();
    contents.trusted = false;
    _log(QStringLiteral("Restore journal of an older version at %1: replayed once as not the client's alone, then removed")
             .arg(_formerPath));
    StartupLog::write(QStringLiteral("Restore journal of an older version found at %1: its entries are not taken as orders")
                          .arg(_formerPath));
    done->found << Untrusted::Found{_formerPath, std::move(contents), nullptr};
}

void RestoreJournal::_removeFormer() const
{
    if (_formerPath.isEmpty() || SafeFileSystem::inspect(_formerPath).kind == SafeFileSystem::Kind::missing)
        return;
    // The older version's files beside it go too: the leftovers of its writes and its ranges files.
    QString why;
    if (!SafeFileSystem::removeFile(_formerPath, &why) && SafeFileSystem::inspect(_formerPath).kind != SafeFileSystem::Kind::missing)
        _log(QStringLiteral("Restore journal: could not remove the older version's journal %1: %2").arg(_formerPath, why));
    AtomicFile::removeLeftovers(_formerPath);
    const QDir folder(SafeFolder::folderOf(_formerPath));
    for (const QString& name : folder.entryList({QString::fromLatin1(ChinaRouteSetJournal::rangesFilePattern)}, QDir::Files | QDir::System | QDir::Hidden))
        SafeFileSystem::removeFile(folder.filePath(name));
}
