#pragma once

#include "base/Timings.h"
#include "services/engine/network/RestoreJournal.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;
class Paths;

// The restore journal's entry of the detailed China routes a bulk stage installs (one netsh
// script or one PowerShell process for thousands of ranges). The entry names the set, not each
// route, so it stays small and quick to write; the ranges themselves go to a file of their own
// beside the journal before the first route is added:
//
//     {"sets": [{"gateway": "192.168.1.1", "metric": 10, "count": 6612, "listSha256": "...",
//                "rangesFile": "china_route_set_192.168.1.1.txt", "rangesSha256": "..."}]}
//
// The ranges file holds one CIDR a line: every range the set may hold, whatever address list
// a later version ships. count is its number of lines and rangesSha256 the hash of its ranges
// joined by "\n" (listSha256 of them): programs of the user can write beside the journal, so
// the file is taken only while both match, and no more of it is read than count lines of the
// longest CIDR allow. The replay removes the routes via the gateway with the metric to those
// ranges and to the ranges this client names (the bundle's list, the coarse blocks and the
// fallback) in one PowerShell command and reads back that none is left, so a route of the
// user's own via the same gateway stays; when that fails, it deletes each range of the file.
// listSha256 is the hash of the address list the set was taken from (its CIDRs joined by
// "\n"): a set recorded by an earlier version has no ranges file, and is removed by the ranges
// of the bundle's list while that is still the list recorded. A set that is not gone stays for
// the next start; the ranges file goes with its set.
class ChinaRouteSetJournal
{
public:
    using Log = std::function<void(const QString& message)>;

    static constexpr auto kind = "chinaRouteSets";
    static constexpr auto rangesFilePattern = "china_route_set_*.txt";
    // Room for two lists at their largest: a set widened by a later connect holds both.
    static constexpr qint64 maximumRangesBytes = 8 * 1024 * 1024;
    // "255.255.255.255/32" and its line break; and the most lines the bound above can hold
    // ("1.0.0.0/8" and a line break the shortest).
    static constexpr qint64 maximumLineBytes = 19;
    static constexpr qint64 maximumRangesCount = maximumRangesBytes / 10;
    // One set a network whose replay failed, each replay a bulk removal of up to its bound:
    // more sets than this are not the client's own.
    static constexpr qsizetype maximumSets = 4;

    struct Set
    {
        QString gateway;
        int metric = 10;
        int count = 0;
        QString listSha256;
        QString rangesFile; // a file name beside the journal; empty in an earlier version's entry
        QString rangesSha256; // empty in an earlier version's entry: its file is not taken

        bool operator==(const Set&) const = default;
    };

    // profileFolder: the user's profile folder, for the elevated writer of the ranges file.
    explicit ChinaRouteSetJournal(std::shared_ptr<RestoreJournal> journal = {}, QString profileFolder = {})
        : _journal(std::move(journal)), _profileFolder(std::move(profileFolder))
    {
    }
    void setJournal(std::shared_ptr<RestoreJournal> journal, QString profileFolder)
    {
        _journal = std::move(journal);
        _profileFolder = std::move(profileFolder);
    }

    // Before the bulk stage adds `ranges` (taken from `list`) via the gateway: the ranges file
    // first, then the entry. A set recorded for the gateway before (a replay that failed) is
    // widened, never replaced. The ranges the set holds now; nothing when they could not be
    // recorded (no route may go in then), with why in problem.
    std::optional<QStringList> record(const QString& gateway, int metric, const QStringList& ranges,
                                      const QStringList& list, QString* problem = nullptr) const;
    // The set goes from the entry, then its ranges file.
    void forget(const QString& gateway) const;
    std::optional<Set> recorded(const QString& gateway) const;
    // The ranges of the set recorded for the gateway; nothing when there is none or its file
    // cannot be read or does not match the entry.
    std::optional<QStringList> recordedRanges(const QString& gateway, QString* problem = nullptr) const;

    static QString listSha256(const QStringList& list);
    // The name of the ranges file of a set via gateway; empty for a gateway that is not a
    // plain dotted IPv4 (a name from the journal never picks the file).
    static QString rangesFileName(const QString& gateway);
    // The CIDRs of a ranges file, at most limit bytes of it; nothing when it is not a plain
    // file of that size.
    static std::optional<QStringList> readRanges(const QString& path, QString* problem = nullptr,
                                                 qint64 limit = maximumRangesBytes);

    static RestoreJournal::Kind handlers(std::shared_ptr<CommandRunner> runner, std::shared_ptr<Paths> paths,
                                         std::shared_ptr<RestoreJournal> journal, Log log);

private:
    QString _folder() const;
    // The set's ranges file beside the journal; empty when the entry names another.
    QString _rangesName(const Set& set) const;
    // The set's ranges file, read no further than its count allows and taken only while its
    // count and hash match the entry.
    std::optional<QStringList> _rangesOf(const Set& set, QString* problem) const;
    // Through the judged folder of an elevated client's journal, else in the folder held from
    // the profile folder down. A file that is not the client's alone names nothing: its count
    // and hash matching an entry proves nothing when the entry is not the client's either.
    std::optional<QStringList> _readRanges(const QString& fileName, QString* problem = nullptr,
                                           qint64 limit = maximumRangesBytes) const;
    bool _writeRanges(const QString& fileName, const QByteArray& bytes, QString* problem) const;
    void _removeRanges(const QString& fileName) const;
    void _forgetIfUnchanged(const Set& set) const;
    // What the replay deletes range by range when the bulk removal fails: the set's ranges file,
    // else (an earlier version's set, a file gone) the bundle's list while it is the one recorded.
    std::function<QStringList()> _rangesOfReplayedSet(const Set& set, std::shared_ptr<Paths> paths, const Log& log) const;

    std::shared_ptr<RestoreJournal> _journal;
    QString _profileFolder;
};
