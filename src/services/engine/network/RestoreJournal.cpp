#include "services/engine/network/RestoreJournal.h"

#include "platform/SafeFileSystem.h"

#include "storage/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <utility>

namespace {
// Far above any real journal: a file this large is not ours.
constexpr qint64 maximumBytes = 1024 * 1024;
} // namespace

RestoreJournal::RestoreJournal(QString filePath, Log log) : _filePath(std::move(filePath)), _log(std::move(log)) {}

RestoreJournal::Contents RestoreJournal::load() const
{
    // The single-instance lock makes this process the journal's only writer; the first read
    // clears what a write killed before its rename left behind.
    if (!std::exchange(_leftoversRemoved, true))
        AtomicFile::removeLeftovers(_filePath);
    Contents contents;
    QFile file(_filePath);
    if (!file.exists())
        return contents;
    auto unreadable = [&contents](QString problem) {
        contents.readable = false;
        contents.problem = std::move(problem);
        return contents;
    };
    if (QFileInfo(_filePath).size() > maximumBytes)
        return unreadable(QStringLiteral("the file is too large"));
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(file.errorString());
    const std::optional<Json> document = JsonUtil::parse(file.readAll());
    if (!document)
        return unreadable(QStringLiteral("the file is not complete JSON"));
    const JsonUtil::FieldRead<qint64> fileVersion = JsonUtil::readInteger(*document, "version");
    const Json* entries = JsonUtil::find(*document, "entries");
    if (!fileVersion.ok() || fileVersion.value != version || !entries || !entries->is_object())
        return unreadable(QStringLiteral("the file has another layout"));
    contents.entries = *entries;
    return contents;
}

bool RestoreJournal::store(const Json& entries, QString* error)
{
    if (entries.empty()) {
        // Removed through the held folder: the journal lies where the user can write.
        QString why;
        if (SafeFileSystem::inspect(_filePath).kind == SafeFileSystem::Kind::missing
            || SafeFileSystem::removeFile(_filePath, &why))
            return true;
        if (error)
            *error = QStringLiteral("could not remove ") + _filePath + QStringLiteral(": ") + why;
        return false;
    }
    Json document = Json::object();
    document["version"] = version;
    document["entries"] = entries;
    return AtomicFile::write(_filePath, JsonUtil::dumpBytes(document, 2), error);
}

Json RestoreJournal::remembered() const
{
    return *_written;
}

void RestoreJournal::remember(const std::string& kind, const std::optional<Json>& entry)
{
    if (entry)
        (*_written)[kind] = *entry;
    else
        _written->erase(kind);
}

QStringList RestoreJournal::rememberedKinds() const
{
    QStringList kinds;
    for (const auto& [kind, entry] : _written->items())
        kinds << QString::fromStdString(kind);
    return kinds;
}

bool RestoreJournal::record(const QString& kind, const Json& entry, QString* error)
{
    Contents contents = load();
    if (!contents.readable) {
        _log(QStringLiteral("Restore journal unreadable (%1); starting it afresh with what this run recorded").arg(contents.problem));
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
    const bool readable = contents.readable;
    if (!readable) {
        _log(QStringLiteral("Restore journal unreadable (%1); starting it afresh with what this run recorded").arg(contents.problem));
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
    if (!contents.readable) {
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
    if (!contents.readable)
        contents.entries = Json::object();
    QStringList missing;
    for (const auto& [kind, entry] : _written->items())
        if (!contents.entries.contains(kind)) {
            contents.entries[kind] = entry;
            missing << QString::fromStdString(kind);
        }
    if (restored)
        *restored = missing;
    if (missing.isEmpty())
        return true;
    const QString why = contents.readable ? QStringLiteral("entries gone") : contents.problem;
    if (!store(contents.entries, error))
        return false;
    _log(QStringLiteral("Restore journal lost (%1); recorded afresh what this run changed: %2")
             .arg(why, missing.join(QStringLiteral(", "))));
    return true;
}

std::optional<Json> RestoreJournal::entry(const QString& kind) const
{
    const Contents contents = load();
    const Json* found = JsonUtil::find(contents.entries, JsonUtil::toStd(kind));
    if (!found)
        return std::nullopt;
    return *found;
}

bool RestoreJournal::isReadable() const
{
    return load().readable;
}

std::optional<QString> RestoreJournal::unreadableProblem() const
{
    Contents contents = load();
    if (contents.readable)
        return std::nullopt;
    return std::move(contents.problem);
}

QCoro::Task<void> RestoreJournal::replay(QList<Kind> kinds)
{
    // A copy serves after the waits, whoever owns this; it shares what this object wrote.
    RestoreJournal journal = *this;
    const Contents contents = journal.load();
    if (!contents.readable) {
        journal._log(QStringLiteral("Restore journal unreadable, ignored: %1").arg(contents.problem));
        for (const Kind& kind : kinds)
            if (kind.recoverUnrecorded)
                co_await kind.recoverUnrecorded();
        co_return;
    }
    for (const Kind& kind : kinds) {
        const Json* recorded = JsonUtil::find(contents.entries, JsonUtil::toStd(kind.name));
        if (!recorded || !kind.replay)
            continue;
        const Json replayed = *recorded;
        if (!co_await kind.replay(replayed))
            continue;
        // A change recorded while the replay ran is the current one: it stays.
        if (journal.entry(kind.name) != std::optional<Json>(replayed))
            continue;
        QString error;
        if (!journal.clear(kind.name, &error))
            journal._log(QStringLiteral("Restore journal: could not remove the replayed entry %1: %2").arg(kind.name, error));
    }
}
