/*
 * Keeps a record on disk of the routes a bulk stage adds, so that they can still be undone after
 * the program ended without removing them. Each set is a small journal entry (gateway, metric,
 * count, hashes), while its ranges lie in a text file in the journal's folder, tied to the entry
 * by name, count and hash. Recording writes the file before the entry, and forgetting drops the
 * entry before the file. At a replay each usable set's ranges go to ChinaIpRoutes for removal, and
 * the set is forgotten once that succeeds.
 */
#include "services/engine/network/ChinaRouteSetJournal.h"

#include "base/Console.h"
#include "platform/Paths.h"
#include "platform/windows/Ipv4Text.h"
#include "platform/windows/NetshInterface.h"
#include "services/engine/ElevatedFileWriter.h"
#include "services/engine/network/ChinaIpRoutes.h"
#include "services/engine/network/RestoreJournalFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

// Reads tolerantly: no entry, or "sets" that is not an array, gives an empty list. An item without
// a readable gateway or metric is dropped, and since the updates below write back what this
// returned, it then disappears from the journal too.
QList<ChinaRouteSetJournal::Set> routeSetsIn(const std::optional<Json>& entry)
{
    QList<ChinaRouteSetJournal::Set> sets;
    const Json* list = entry ? JsonUtil::find(*entry, "sets") : nullptr;
    if (!list || !list->is_array())
        return sets;
    for (const Json& item : *list) {
        const JsonUtil::FieldRead<QString> gateway = JsonUtil::readText(item, "gateway");
        const JsonUtil::FieldRead<qint64> metric = JsonUtil::readInteger(item, "metric");
        const JsonUtil::FieldRead<qint64> count = JsonUtil::readInteger(item, "count");
        const JsonUtil::FieldRead<QString> sha256 = JsonUtil::readText(item, "listSha256");
        const JsonUtil::FieldRead<QString> rangesFile = JsonUtil::readText(item, "rangesFile");
        const JsonUtil::FieldRead<QString> rangesSha256 = JsonUtil::readText(item, "rangesSha256");
        // A count past what a ranges file can hold is garbled: no file is taken by it.
        const bool countUsable = count.ok() && count.value >= 0 && count.value <= ChinaRouteSetJournal::maximumRangesCount;
        // An unusable count also drops the ranges hash. A count of -1 becomes 0 with no hash, so
        // _rangesOf stops at the missing hash instead of taking 0 as a real count.
        if (gateway.ok() && metric.ok())
            sets << ChinaRouteSetJournal::Set{gateway.value, int(metric.value), countUsable ? int(count.value) : 0,
                                              sha256.ok() ? sha256.value : QString(),
                                              rangesFile.ok() ? rangesFile.value : QString(),
                                              rangesSha256.ok() && countUsable ? rangesSha256.value : QString()};
    }
    return sets;
}

// The inverse of routeSetsIn. With the last set gone it returns no entry at all, not one with an
// empty array.
std::optional<Json> routeSetEntryOf(const QList<ChinaRouteSetJournal::Set>& sets)
{
    if (sets.isEmpty())
        return std::nullopt;
    Json list = Json::array();
    for (const ChinaRouteSetJournal::Set& set : sets) {
        Json item{{"gateway", JsonUtil::toStd(set.gateway)},
                  {"metric", set.metric},
                  {"count", set.count},
                  {"listSha256", JsonUtil::toStd(set.listSha256)}};
        // Left out when empty, and read back as empty: a set survives the round trip unchanged,
        // which the comparison in _forgetIfUnchanged relies on.
        if (!set.rangesFile.isEmpty())
            item["rangesFile"] = JsonUtil::toStd(set.rangesFile);
        if (!set.rangesSha256.isEmpty())
            item["rangesSha256"] = JsonUtil::toStd(set.rangesSha256);
        list.push_back(std::move(item));
    }
    return Json{{"sets", list}};
}

void say(const QString& message)
{
    Console::log(QStringLiteral("ChinaRoutes"), message);
}

} // namespace

QString ChinaRouteSetJournal::listSha256(const QStringList& list)
{
    return QString::fromLatin1(QCryptographicHash::hash(list.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString ChinaRouteSetJournal::rangesFileName(const QString& gateway)
{
    if (!Ipv4Text::isStrictDottedQuad(gateway))
        return {};
    return QStringLiteral("china_route_set_%1.txt").arg(gateway);
}

namespace {
// Lines that are not strict CIDRs are skipped without a word; a damaged range shows up only
// through the count and hash that _rangesOf compares.
QStringList rangesIn(const QByteArray& bytes)
{
    QStringList ranges;
    for (const QString& line : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        const QString cidr = line.trimmed();
        if (NetshInterface::isStrictCidr(cidr))
            ranges << cidr;
    }
    return ranges;
}
} // namespace

// An empty file gives an empty list, not nullopt: nullopt means that the file could not be read.
// The problem pointer may be null.
std::optional<QStringList> ChinaRouteSetJournal::readRanges(const QString& path, QString* problem, qint64 limit)
{
    auto fail = [problem](const QString& why) -> std::optional<QStringList> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    // Judged and read on one descriptor, opened without waiting: a FIFO put at the name never
    // holds up the event loop, and nothing swapped in after the judgement is read.
    limit = std::clamp<qint64>(limit, 0, maximumRangesBytes);
    const SafeFolder::Read read = SafeFolder::readFileAt(path, limit);
    if (read.missing)
        return fail(QStringLiteral("the file is missing"));
    if (read.refused)
        return fail(QStringLiteral("it is not a plain file"));
    if (read.tooLarge)
        return fail(QStringLiteral("the file is larger than %1 bytes").arg(limit));
    if (!read.bytes)
        return fail(read.error);
    return rangesIn(*read.bytes);
}

// Reads through the elevated folder when the journal has one, else by plain path. The limit is
// clamped here too, as the folder's reader does not pass through readRanges.
std::optional<QStringList> ChinaRouteSetJournal::_readRanges(const QString& fileName, QString* problem, qint64 limit) const
{
    const RestoreJournalFolder* folder = _journal ? _journal->elevatedFolder() : nullptr;
    if (!folder)
        return readRanges(QDir(_folder()).filePath(fileName), problem, limit);
    const RestoreJournalFolder::Read read = folder->read(fileName, std::clamp<qint64>(limit, 0, maximumRangesBytes));
    const auto fail = [problem](const QString& why) -> std::optional<QStringList> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    if (!read.trusted)
        return fail(QStringLiteral("the folder is not the client's alone: ") + read.problem);
    if (read.failed)
        return fail(read.problem);
    // The folder's reader has no flag for a missing file: no bytes without a failure means just
    // that.
    if (!read.bytes)
        return fail(QStringLiteral("the file is missing"));
    return rangesIn(*read.bytes);
}

// Needs a journal, unlike _readRanges: record() has checked for one before it calls this.
bool ChinaRouteSetJournal::_writeRanges(const QString& fileName, const QByteArray& bytes, QString* problem) const
{
    if (const RestoreJournalFolder* folder = _journal->elevatedFolder())
        return folder->write(fileName, bytes, problem);
    const ElevatedFileWriter writer(_folder(), _profileFolder);
    try {
        // The writer reports failure by throwing; it is turned into false and a text here, so that
        // both branches fail the same way for record().
        writer.write(QDir(_folder()).filePath(fileName), bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner, &say);
    } catch (const std::exception& error) {
        if (problem)
            *problem = QString::fromUtf8(error.what());
        return false;
    }
    return true;
}

// A failure is only logged. By now no entry should depend on the file, and a later recording via
// the same gateway writes to the same name.
void ChinaRouteSetJournal::_removeRanges(const QString& fileName) const
{
    QString failure;
    if (const RestoreJournalFolder* folder = _journal->elevatedFolder())
        folder->remove(fileName, &failure);
    else
        failure = ElevatedFileWriter(_folder(), _profileFolder).remove(QDir(_folder()).filePath(fileName));
    if (!failure.isEmpty())
        say("Could not remove " + QDir(_folder()).filePath(fileName) + ": " + failure);
}

// The folder follows the journal's own path, so a journal read from elsewhere finds its ranges
// files beside it.
QString ChinaRouteSetJournal::_folder() const
{
    return _journal ? QFileInfo(_journal->filePath()).absolutePath() : QString();
}

QString ChinaRouteSetJournal::_rangesName(const Set& set) const
{
    const QString name = rangesFileName(set.gateway);
    if (name.isEmpty() || set.rangesFile != name || !_journal)
        return {};
    return name;
}

// Gives the ranges only when name, count and hash all agree; each refusal puts its reason into
// problem.
std::optional<QStringList> ChinaRouteSetJournal::_rangesOf(const Set& set, QString* problem) const
{
    auto fail = [problem](const QString& why) -> std::optional<QStringList> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    const QString name = _rangesName(set);
    if (name.isEmpty())
        return fail(set.rangesFile.isEmpty() ? QStringLiteral("an earlier version recorded the set without them")
                                             : QStringLiteral("the journal names another file"));
    if (set.rangesSha256.isEmpty())
        return fail(QStringLiteral("the entry holds no hash of its ranges file"));
    // The file as written holds count lines joined by line breaks, none of them longer than a CIDR.
    const std::optional<QStringList> ranges = _readRanges(name, problem, set.count * maximumLineBytes);
    // _readRanges has already filled in the problem.
    if (!ranges)
        return std::nullopt;
    // Compared on the parsed ranges, not the raw bytes. With a count of 3 and a file cut after two
    // lines, the size is 2 and the set is refused; the hash catches a range that was replaced or
    // moved while the count stayed right.
    if (ranges->size() != set.count || listSha256(*ranges) != set.rangesSha256)
        return fail(QStringLiteral("the ranges file does not match its entry"));
    return ranges;
}

// Returns what the file now holds, which may be more than the ranges passed in, or nullopt when
// the recording failed. Without a journal, or with no ranges, nothing is written and the ranges
// come back as they are, which counts as success. Of the list only its hash is kept, to recognise
// it at a replay.
std::optional<QStringList> ChinaRouteSetJournal::record(const QString& gateway, int metric, const QStringList& ranges,
                                                        const QStringList& list, QString* problem) const
{
    if (!_journal || ranges.isEmpty())
        return ranges;
    auto fail = [problem](const QString& why) -> std::optional<QStringList> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    const QString fileName = rangesFileName(gateway);
    if (fileName.isEmpty())
        return fail(QStringLiteral("the gateway is not an IPv4 address"));
    const QString sha256 = listSha256(list);

    // A set left by a failed replay keeps its ranges: the file holds both.
    const std::optional<Set> before = recorded(gateway);
    QStringList held;
    // Where the earlier entry names a file, that file decides. An entry without one can only be
    // restored when its list hash equals today's, since then the list itself names its ranges.
    if (before && !before->rangesFile.isEmpty()) {
        QString unreadable;
        if (const std::optional<QStringList> ranges = _rangesOf(*before, &unreadable))
            held = *ranges;
        else
            say("The ranges recorded before via " + gateway + " cannot be read (" + unreadable + "); recording the new ones");
    } else if (before && before->listSha256 == sha256)
        held = list; // an earlier version's set of this very list
    // This is the parameter again, not the local of the same name above. Earlier ranges come first
    // and duplicates keep their first place: A, B before and B, C now give A, B, C. The order must
    // be settled before the hash is taken.
    held << ranges;
    held.removeDuplicates();
    const QByteArray bytes = held.join(QLatin1Char('\n')).toUtf8();
    // Checked before writing, because reading clamps to the same limit: a larger file could not be
    // read back.
    if (bytes.size() > maximumRangesBytes)
        return fail(QStringLiteral("the ranges are larger than %1 bytes").arg(maximumRangesBytes));

    if (QString why; !_writeRanges(fileName, bytes, &why))
        return fail(QStringLiteral("the ranges could not be written: ") + why);
    QString journalError;
    // The sets are parsed anew from the entry as it stands at the update, so those of other
    // gateways are carried over.
    const bool recordedNow = _journal->update(QString::fromLatin1(kind), [&](std::optional<Json> current) -> std::optional<Json> {
        QList<Set> sets = routeSetsIn(current);
        auto same = std::find_if(sets.begin(), sets.end(), [&](const Set& set) { return set.gateway == gateway && set.metric == metric; });
        // The count and hash of the file as now written.
        if (same == sets.end()) {
            sets << Set{gateway, metric, int(held.size()), sha256, fileName, listSha256(held)};
        } else {
            same->count = int(held.size());
            // The list's hash stays only while both recordings came from the same list.
            if (same->listSha256 != sha256)
                same->listSha256.clear();
            same->rangesFile = fileName;
            same->rangesSha256 = listSha256(held);
        }
        return routeSetEntryOf(sets);
    }, &journalError);
    // Without an earlier set nothing refers to the new file, so it is removed again. With one the
    // file stays, as the journal still has an entry for this gateway.
    if (!recordedNow) {
        if (!before)
            _removeRanges(fileName);
        return fail(QStringLiteral("the restore journal could not be written: ") + journalError);
    }
    return held;
}

// Drops every set via the gateway, whatever its metric.
void ChinaRouteSetJournal::forget(const QString& gateway) const
{
    if (!_journal)
        return;
    QList<Set> gone;
    const bool updated = _journal->update(QString::fromLatin1(kind), [&](std::optional<Json> current) -> std::optional<Json> {
        QList<Set> sets = routeSetsIn(current);
        // Copied before they are removed, as their file names are needed after the update.
        for (const Set& set : sets)
            if (set.gateway == gateway)
                gone << set;
        sets.removeIf([&](const Set& set) { return set.gateway == gateway; });
        return routeSetEntryOf(sets);
    });
    // The entry is still there, so its ranges file must stay for a replay.
    if (!updated)
        return;
    for (const Set& set : gone)
        if (const QString name = _rangesName(set); !name.isEmpty())
            _removeRanges(name);
}

// Once the replay removed the set: unless a connect widened it meanwhile.
void ChinaRouteSetJournal::_forgetIfUnchanged(const Set& set) const
{
    if (!_journal)
        return;
    bool gone = false;
    const bool updated = _journal->update(QString::fromLatin1(kind), [&](std::optional<Json> current) -> std::optional<Json> {
        QList<Set> sets = routeSetsIn(current);
        // Compares the whole set as the replay read it. If record() ran during the removal and
        // raised the count from 8000 to 8500, nothing matches, and both the entry and its file
        // stay for the new connection.
        gone = sets.removeAll(set) > 0;
        return routeSetEntryOf(sets);
    });
    const QString name = _rangesName(set);
    if (!updated || !gone || name.isEmpty())
        return;
    _removeRanges(name);
}

// Goes by the gateway alone and takes the first match; the metric is not compared.
std::optional<ChinaRouteSetJournal::Set> ChinaRouteSetJournal::recorded(const QString& gateway) const
{
    if (!_journal)
        return std::nullopt;
    for (const Set& set : routeSetsIn(_journal->entry(QString::fromLatin1(kind))))
        if (set.gateway == gateway)
            return set;
    return std::nullopt;
}

// Returns nullopt both when no set is recorded and when its ranges cannot be had; only the second
// case fills in the problem.
std::optional<QStringList> ChinaRouteSetJournal::recordedRanges(const QString& gateway, QString* problem) const
{
    const std::optional<Set> set = recorded(gateway);
    if (!set)
        return std::nullopt;
    return _rangesOf(*set, problem);
}

// The replay is a coroutine lambda that reads runner, paths and log from its closure, so the
// function object it was called on must outlive the returned task. The entry and the journal are
// parameters by value and live in the coroutine itself.
RestoreJournal::Kind ChinaRouteSetJournal::handlers(std::shared_ptr<CommandRunner> runner, std::shared_ptr<Paths> paths,
                                                    std::shared_ptr<RestoreJournal> journal, Log log)
{
    RestoreJournal::Kind handler;
    handler.name = QString::fromLatin1(kind);
    // The ranges files lie beside the journal the entry was read from: an earlier run's may lie
    // at another name than this run's.
    handler.replayFrom = [runner, paths, log](Json entry, std::shared_ptr<RestoreJournal> journal) -> QCoro::Task<bool> {
        const ChinaRouteSetJournal sets(journal, paths ? paths->userProfileDir() : QString());
        // Turned false only by a failed removal; sets that are skipped leave it true.
        bool allGone = true;
        // Each set costs a bulk removal: a planted entry costs at most maximumSets of them.
        QStringList gateways;
        qsizetype notOurs = 0;
        for (const Set& set : routeSetsIn(entry)) {
            if (set.metric != ChinaIpRoutes::routeMetric || !Ipv4Text::isStrictDottedQuad(set.gateway)
                || gateways.contains(set.gateway) || gateways.size() == maximumSets) {
                ++notOurs; // goes with the entry, touching no file
                continue;
            }
            gateways << set.gateway;
            log(QStringLiteral("Restore journal: an earlier run left a set of %1 China routes via %2; removing them")
                    .arg(set.count)
                    .arg(set.gateway));
            // The ranges file is read here, before the removal is awaited: a connect that rewrites
            // the file meanwhile does not change what this replay removes.
            std::function<QStringList()> listOfTheSet = sets._rangesOfReplayedSet(set, paths, log);
            const std::shared_ptr<ChinaIpRoutes> routes = ChinaIpRoutes::create(set.gateway, runner, paths, {});
            if (!co_await routes->removeRecordedSet(listOfTheSet)) {
                log(QStringLiteral("Restore journal: the China routes via %1 could not all be removed; kept for the next start")
                        .arg(set.gateway));
                allGone = false;
                continue;
            }
            // Forgotten set by set: if the first gateway succeeds and the second fails, only the
            // second is left to be tried again.
            sets._forgetIfUnchanged(set);
        }
        if (notOurs > 0)
            log(QStringLiteral("Restore journal: %1 recorded China route sets left alone: not a set this client records "
                               "(another metric than %2, no IPv4 gateway, a gateway twice, or past the first %3)")
                    .arg(notOurs)
                    .arg(ChinaIpRoutes::routeMetric)
                    .arg(maximumSets));
        co_return allGone;
    };
    // For callers that name no journal: the same replay, bound to the one passed to handlers().
    handler.replay = [replayFrom = handler.replayFrom, journal](Json entry) { return replayFrom(std::move(entry), journal); };
    return handler;
}

// Returns a function rather than a list, so that the fallback loads the bundled list only if the
// removal asks for it. Ranges that could be read are copied into the function, which then needs
// neither the file nor this object.
std::function<QStringList()> ChinaRouteSetJournal::_rangesOfReplayedSet(const Set& set, std::shared_ptr<Paths> paths,
                                                                       const Log& log) const
{
    QString problem;
    if (const std::optional<QStringList> ranges = _rangesOf(set, &problem))
        return [ranges = *ranges] { return ranges; };
    log(QStringLiteral("Restore journal: the ranges of the China routes via %1 are not known (%2); removing the ranges "
                       "known now")
            .arg(set.gateway, problem));
    // Another list than the recorded one names other ranges: only the bulk removal of the
    // ranges known now.
    return [paths, sha256 = set.listSha256]() -> QStringList {
        // The hash is empty when the entry had none or when record() mixed ranges from two lists;
        // no single list can then stand for the set.
        if (!paths || sha256.isEmpty())
            return {};
        const QStringList list = ChinaIpRoutes::loadChinaCidrs(*paths);
        // If the list has changed since the recording, its hash differs and the result is empty,
        // which removeRecordedSet takes as not known.
        return listSha256(list) == sha256 ? list : QStringList();
    };
}
