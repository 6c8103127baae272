#include "services/engine/network/RestoreJournal.h"

#include "platform/SafeFileSystem.h"

#include "storage/AtomicFile.h"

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
    auto unreadable = [&contents](QString problem) {
        contents.readable = false;
        contents.problem = std::move(problem);
        return contents;
    };
    if (!QFileInfo::exists(_filePath))
        return contents;
    // Judged and read on one descriptor, opened without waiting (a FIFO at the name never blocks).
    const SafeFolder::Read read = SafeFolder::readFileAt(_filePath, maximumBytes);
    if (read.missing)
        return contents;
    if (read.tooLarge)
        return unreadable(QStringLiteral("the file is too large"));
    if (!read.bytes)
        return unreadable(read.error);
    const std::optional<Json> document = JsonUtil::parse(*read.bytes);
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

bool RestoreJournal::record(const QString& kind, const Json& entry, QString* error)
{
    Contents contents = load();
    if (!contents.readable) {
        _log(QStringLiteral("Restore journal unreadable (%1); starting it afresh").arg(contents.problem));
        contents.entries = Json::object();
    }
    contents.entries[JsonUtil::toStd(kind)] = entry;
    return store(contents.entries, error);
}

bool RestoreJournal::update(const QString& kind, const std::function<std::optional<Json>(std::optional<Json>)>& change,
                            QString* error)
{
    Contents contents = load();
    if (!contents.readable) {
        _log(QStringLiteral("Restore journal unreadable (%1); starting it afresh").arg(contents.problem));
        contents.entries = Json::object();
    }
    const std::string key = JsonUtil::toStd(kind);
    std::optional<Json> current;
    if (const Json* found = JsonUtil::find(contents.entries, key))
        current = *found;
    const std::optional<Json> changed = change(current);
    if (changed == current)
        return true;
    if (changed)
        contents.entries[key] = *changed;
    else
        contents.entries.erase(key);
    return store(contents.entries, error);
}

bool RestoreJournal::clear(const QString& kind, QString* error)
{
    Contents contents = load();
    if (!contents.readable || !contents.entries.contains(JsonUtil::toStd(kind)))
        return true;
    contents.entries.erase(JsonUtil::toStd(kind));
    return store(contents.entries, error);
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
    // The journal holds nothing but its path: a copy serves after the waits, whoever owns this.
    RestoreJournal journal(_filePath, _log);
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
