/*
 * Routes mainland China address ranges through the physical gateway instead of the tunnel, and
 * takes those routes out again. A small set of /8 blocks goes in first; the detailed ranges follow
 * through netsh, PowerShell or route.exe and replace the blocks. The journals are written before
 * routes are added, while _installedRoutes and _bulkSet hold what this object may have to remove.
 * abort() only sets a flag and cancels the running process, so addChinaRoutes() may still be
 * suspended afterwards. The coroutines hold shared_from_this() across their suspensions, so an
 * instance has to be owned by a shared_ptr.
 */
#include "services/engine/network/ChinaIpRoutes.h"

#include "base/Async.h"
#include "base/Clock.h"
#include "base/Console.h"
#include "base/SafeFolder.h"
#include "platform/CommandRunner.h"
#include "platform/Paths.h"
#include "platform/SafeFileSystem.h"
#include "platform/windows/Ipv4Text.h"
#include "platform/windows/NetTcpIp.h"
#include "platform/windows/NetshInterface.h"
#include "platform/windows/RouteMetrics.h"
#include "platform/windows/RouteTable.h"
#include "platform/windows/WindowsMessages.h"
#include "services/engine/network/ChinaAddressList.h"
#include "services/engine/network/RouteRemoval.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <vector>

namespace {

QString chinaRoutesJournalKind()
{
    return QString::fromLatin1(RouteJournal::chinaRoutesKind);
}
void say(const QString& message)
{
    Console::log(QStringLiteral("ChinaRoutes"), message);
}

QString trueOrFalse(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString errorText(const CommandResult& result)
{
    // Timeout and cancellation are asked first, because a process that was stopped may have
    // written nothing to standard error.
    if (result.timedOut)
        return QStringLiteral("timed out");
    if (result.cancelled)
        return QStringLiteral("cancelled");
    return result.stdErrText().trimmed();
}

struct SplitCidr
{
    QString network;
    int prefix = 0;
};

std::optional<SplitCidr> splitCidr(const QString& cidr)
{
    // The strict check comes before the split, so that both parts exist and the prefix is a number
    // in range when they are indexed.
    if (!NetshInterface::isStrictCidr(cidr))
        return std::nullopt;
    const QStringList parts = cidr.split(QLatin1Char('/'));
    return SplitCidr{parts.at(0), parts.at(1).toInt()};
}
} // namespace

std::shared_ptr<ChinaIpRoutes> ChinaIpRoutes::create(QString gateway, std::shared_ptr<CommandRunner> runner,
                                                     std::shared_ptr<Paths> paths, Timings timings)
{
    return std::shared_ptr<ChinaIpRoutes>(new ChinaIpRoutes(std::move(gateway), std::move(runner), std::move(paths), timings));
}

ChinaIpRoutes::ChinaIpRoutes(QString gateway, std::shared_ptr<CommandRunner> runner, std::shared_ptr<Paths> paths,
                             Timings timings)
    : _gateway(std::move(gateway)), _runner(std::move(runner)), _paths(std::move(paths)), _timings(timings)
{
    // The gateway enters route arguments and scripts: nothing runs for one that is not a
    // plain dotted IPv4.
    _gatewayUsable = Ipv4Text::isStrictDottedQuad(_gateway);
    // An instance with a refused gateway still exists, but its add functions return without
    // running a command.
    if (!_gatewayUsable)
        say("Refusing gateway \"" + _gateway + "\": not an IPv4 address; no China routes");
}

void ChinaIpRoutes::setJournal(std::shared_ptr<RestoreJournal> journal)
{
    // The first call gets a copy of the pointer; moving it here would leave the second call with
    // an empty one.
    _routeSetJournal.setJournal(journal, _paths ? _paths->userProfileDir() : QString());
    _routeJournal.setJournal(std::move(journal));
}

const QStringList& ChinaIpRoutes::coarseBlocks()
{
    static const QStringList blocks = [] {
        QList<int> octets{1, 14, 27, 36, 39, 42, 49, 58, 59, 60, 61, 101, 103, 106};
        for (int octet = 110; octet <= 125; ++octet)
            octets << octet;
        octets << 139 << 140 << 171 << 175 << 180 << 182 << 183 << 202 << 203 << 210 << 211;
        for (int octet = 218; octet <= 223; ++octet)
            octets << octet;
        QStringList list;
        for (int octet : octets)
            list << QStringLiteral("%1.0.0.0/8").arg(octet);
        return list;
    }();
    return blocks;
}

const QStringList& ChinaIpRoutes::fallbackCidrs()
{
    static const QStringList list{"58.16.0.0/12",  "61.128.0.0/10", "111.0.0.0/10", "112.0.0.0/9",  "123.0.0.0/8",
                                  "124.0.0.0/8",   "125.0.0.0/8",   "183.0.0.0/8",  "202.96.0.0/12", "210.0.0.0/7",
                                  "218.0.0.0/8",   "220.0.0.0/8",   "222.0.0.0/8"};
    return list;
}

QString ChinaIpRoutes::cidrToNetmask(int prefixLength)
{
    const int bits = std::clamp(prefixLength, 0, 32);
    // Prefix 12 shifts by 20 and gives 255.240.0.0. Zero is handled apart because shifting a
    // 32-bit value by 32 is undefined in C++.
    const quint32 mask = bits == 0 ? 0u : ~quint32(0) << (32 - bits);
    return QStringLiteral("%1.%2.%3.%4").arg(mask >> 24).arg((mask >> 16) & 0xFF).arg((mask >> 8) & 0xFF).arg(mask & 0xFF);
}

QStringList ChinaIpRoutes::loadChinaCidrs(const Paths& paths)
{
    // The const _detailedList() calls this non-const function, so it is static and the cache is
    // shared by all instances: the first load decides the list for the later ones, whatever
    // `paths` they pass.
    if (_cidrCache)
        return *_cidrCache;
    QFile asset(QDir(paths.assetsDir()).filePath(QStringLiteral("data/chnroute.txt")));
    // Filled by a read of one byte more than the limit, which tells a file of exactly
    // maximumListBytes, still accepted, from a longer one.
    QByteArray bytes;
    const QString tooLarge = QStringLiteral("the file is larger than %1 bytes").arg(maximumListBytes);
    // The size as the file answers it, and again as read: one that grows meanwhile is never
    // taken in whole.
    if (!asset.open(QIODevice::ReadOnly)) {
        say("Failed to load chnroute asset: " + asset.errorString() + "; using fallback");
    } else if (asset.size() > maximumListBytes
               || (bytes = asset.read(maximumListBytes + 1)).size() > maximumListBytes) {
        say("Failed to load chnroute asset: " + tooLarge + "; using fallback");
    } else {
        const ChinaAddressList::Contents list = ChinaAddressList::read(QString::fromUtf8(bytes));
        if (list.malformed > 0)
            say(QStringLiteral("Skipped %1 malformed ranges in the asset").arg(list.malformed));
        if (list.tooWide > 0)
            say(QStringLiteral("Skipped %1 ranges wider than /%2 in the asset").arg(list.tooWide).arg(ChinaAddressList::widestPrefix));
        if (list.covered > 0)
            say(QStringLiteral("Left out %1 ranges of the asset that repeat or lie inside another").arg(list.covered));
        if (!list.cidrs.isEmpty()) {
            say(QStringLiteral("Loaded %1 CIDRs from asset").arg(list.cidrs.size()));
            _cidrCache = list.cidrs;
            return list.cidrs;
        }
        say("Asset parsed but contained no CIDRs; using fallback");
    }
    // The fallback is cached as well, so later calls return it without trying the file again.
    _cidrCache = fallbackCidrs();
    return *_cidrCache;
}

// Outside the coroutines: GCC 12 mishandles class temporaries of a conditional inside one.
QStringList ChinaIpRoutes::_detailedList() const
{
    return _paths ? loadChinaCidrs(*_paths) : fallbackCidrs();
}

QCoro::Task<ChinaIpRoutes::RouteAdd> ChinaIpRoutes::_addOneRoute(QString cidr)
{
    const std::optional<SplitCidr> parts = splitCidr(cidr);
    if (!parts || !_gatewayUsable)
        co_return RouteAdd::refused;
    const CommandResult result = co_await RouteTable(_runner).addRoute(parts->network, cidrToNetmask(parts->prefix),
                                                                       _gateway, routeMetric, _timings.routeCommand);
    if (result.succeeded())
        co_return RouteAdd::added;
    // A command that timed out, was cancelled or did not start gives no verdict on the route. It
    // is kept apart from a refusal so that _addInBatches() goes on tracking the range for removal.
    co_return result.timedOut || result.cancelled || result.failedToStart ? RouteAdd::unanswered : RouteAdd::refused;
}

QCoro::Task<bool> ChinaIpRoutes::addCoarseChinaRoutes()
{
    const std::shared_ptr<ChinaIpRoutes> self = shared_from_this();
    const QStringList& blocks = coarseBlocks();
    // Read before record() adds the blocks: forgetNotAdded() below needs to know which entries
    // were there already, left by an earlier run.
    const QStringList recordedBefore = _routeJournal.recorded(chinaRoutesJournalKind(), _gateway);
    if (_gatewayUsable)
        _routeJournal.record(chinaRoutesJournalKind(), _gateway, blocks);
    say(QStringLiteral("Adding %1 coarse /8 routes via %2...").arg(blocks.size()).arg(_gateway));
    // One slot for each block, written by the add with the same index, so the results keep the
    // list's order whichever add ends first.
    auto succeeded = std::make_shared<QList<bool>>(blocks.size(), false);
    std::vector<QCoro::Task<void>> adds;
    // The lambda captures nothing on purpose: it is a temporary and gone while its coroutine is
    // suspended, whereas parameters are moved into the coroutine's frame and stay valid.
    for (qsizetype i = 0; i < blocks.size(); ++i)
        adds.push_back([](std::shared_ptr<ChinaIpRoutes> routes, QString cidr, std::shared_ptr<QList<bool>> out,
                          qsizetype at) -> QCoro::Task<void> {
            (*out)[at] = co_await routes->_addOneRoute(cidr) == RouteAdd::added;
        }(self, blocks.at(i), succeeded, i));
    co_await Async::whenAll(std::move(adds));
    int count = 0;
    QStringList notAdded;
    for (qsizetype i = 0; i < blocks.size(); ++i)
        if (succeeded->at(i)) {
            _installedRoutes << blocks.at(i);
            ++count;
        } else {
            notAdded << blocks.at(i);
        }
    _routeJournal.forgetNotAdded(chinaRoutesJournalKind(), _gateway, notAdded, recordedBefore);
    say(QStringLiteral("Coarse routes installed: %1/%2").arg(count).arg(blocks.size()));
    // One block that went in is enough for success.
    co_return count > 0;
}

QCoro::Task<bool> ChinaIpRoutes::addChinaRoutes()
{
    const std::shared_ptr<ChinaIpRoutes> self = shared_from_this();
    // A new run clears an earlier abort, so abort() has an effect on this run only if it is called
    // after this point.
    _aborted = false;
    const QStringList detailed = _detailedList();
    const QSet<QString> recorded(_installedRoutes.cbegin(), _installedRoutes.cend());
    QStringList remaining;
    for (const QString& cidr : detailed)
        if (!recorded.contains(cidr))
            remaining << cidr;
    if (remaining.isEmpty())
        co_return !_installedRoutes.isEmpty();

    say(QStringLiteral("Installing %1 detailed routes via %2 (%3 coarse already added)...")
            .arg(remaining.size())
            .arg(_gateway)
            .arg(_installedRoutes.size()));

    const QStringList recordedBefore = _routeJournal.recorded(chinaRoutesJournalKind(), _gateway);
    if (_gatewayUsable) {
        // Every range the set may hold is kept beside the journal before the first goes in: a
        // later version's list may name others.
        QString problem;
        const std::optional<QStringList> held = _routeSetJournal.record(_gateway, routeMetric, remaining, detailed, &problem);
        if (!held) {
            say("The detailed routes could not be recorded (" + problem + "); only the coarse routes stay");
            // Without the record no detailed route goes in, since after a crash nothing could name
            // the routes to remove. The coarse blocks alone still count as success.
            co_return !_installedRoutes.isEmpty();
        }
        _bulkSet = *held;
    }
    int installed = co_await _bulkAddViaNetsh(remaining);
    QString via = QStringLiteral("netsh bulk");
    // A negative number means the bulk command gave no usable result and the next method is tried.
    // Zero or more ends the search, even if some ranges failed.
    if (installed < 0) {
        say("netsh bulk unavailable; falling back to PowerShell bulk");
        // This call is also reached after an abort during netsh, but then it returns -1 before
        // starting a process, and the batch loop stops at its first check.
        installed = co_await _bulkAddViaPowerShell(remaining);
        via = QStringLiteral("bulk");
    }
    if (installed >= 0) {
        // The whole list is noted, because the bulk commands report only a count and not which
        // ranges failed. The single deletes look each range up in the route table first, so a
        // range that never went in causes no delete there.
        _installedRoutes << remaining;
        say(QStringLiteral("Installed %1/%2 detailed routes (%3)").arg(installed).arg(remaining.size()).arg(via));
        // When no detailed route went in the /8 blocks stay; removing them would leave China
        // traffic without any route past the tunnel.
        if (installed > 0)
            co_await _removeCoarseCoveredByDetail(detailed);
        co_return true;
    }
    say("Bulk add unavailable; falling back to route.exe batches");
    // Each route of its own here: the batches forget what the system refused (a route of the
    // user's). The set stays recorded too: a bulk process stopped half-way may have added some.
    // After an abort no batch runs, and nothing more is recorded.
    if (_gatewayUsable && !_aborted)
        _routeJournal.record(chinaRoutesJournalKind(), _gateway, remaining);
    co_return co_await _addInBatches(remaining, recordedBefore);
}

// The journal ends up naming exactly the routes that may be in: those added, those whose add
// got no answer (route.exe may have added them before it was stopped), those a failed replay
// left, and after an abort those not tried; a route the system refused is not ours.
QCoro::Task<bool> ChinaIpRoutes::_addInBatches(QStringList cidrs, QStringList recordedBefore)
{
    const std::shared_ptr<ChinaIpRoutes> self = shared_from_this();
    int successes = 0;
    int failures = 0;
    // At least 1, because a batch size of zero would keep the loop at the same start forever.
    const int batchSize = std::max(1, _timings.addBatch);
    for (qsizetype start = 0; start < cidrs.size(); start += batchSize) {
        if (_aborted) {
            // The untried ranges stay recorded: a bulk process stopped before may have added them.
            say("Detailed route addition aborted during batch processing");
            break;
        }
        const QStringList batch = cidrs.mid(start, batchSize);
        auto outcomes = std::make_shared<QList<RouteAdd>>(batch.size(), RouteAdd::refused);
        std::vector<QCoro::Task<void>> adds;
        for (qsizetype i = 0; i < batch.size(); ++i)
            adds.push_back([](std::shared_ptr<ChinaIpRoutes> routes, QString cidr, std::shared_ptr<QList<RouteAdd>> out,
                              qsizetype at) -> QCoro::Task<void> { (*out)[at] = co_await routes->_addOneRoute(cidr); }(
                self, batch.at(i), outcomes, i));
        // The next batch waits for the whole of this one, so no more than one batch of commands
        // runs at a time and an abort takes effect between batches.
        co_await Async::whenAll(std::move(adds));
        QStringList refused;
        for (qsizetype i = 0; i < batch.size(); ++i) {
            // An unanswered add counts as a failure in the log line and still joins
            // _installedRoutes, so the two numbers need not agree.
            const RouteAdd outcome = outcomes->at(i);
            if (outcome == RouteAdd::added)
                ++successes;
            else
                ++failures;
            // Deleted again by the disconnect: one that is not there is simply gone.
            if (outcome != RouteAdd::refused)
                _installedRoutes << batch.at(i);
            else
                refused << batch.at(i);
        }
        _routeJournal.forgetNotAdded(chinaRoutesJournalKind(), _gateway, refused, recordedBefore);
    }
    say(QStringLiteral("Installed %1/%2 detailed routes (%3 failed)").arg(successes).arg(cidrs.size()).arg(failures));
    // The full list is passed instead of `cidrs`, which leaves out ranges already installed as
    // coarse blocks; such a block would otherwise be deleted although the detailed list names it.
    if (successes > 0 && !_aborted)
        co_await _removeCoarseCoveredByDetail(_detailedList());
    co_return successes > 0 || !_installedRoutes.isEmpty();
}

QCoro::Task<void> ChinaIpRoutes::_removeCoarseCoveredByDetail(QStringList detailed)
{
    const std::shared_ptr<ChinaIpRoutes> self = shared_from_this();
    if (_aborted)
        co_return;
    const QSet<QString> detailedSet(detailed.cbegin(), detailed.cend());
    QStringList coarseOnly;
    for (const QString& block : coarseBlocks())
        if (_installedRoutes.contains(block) && !detailedSet.contains(block))
            coarseOnly << block;
    if (coarseOnly.isEmpty())
        co_return;
    // Via our gateway only: a route of the user's own to the same block stays.
    const QStringList left = co_await _removeAll(coarseOnly, int(coarseOnly.size()));
    // What could not be deleted stays recorded, so the disconnect still takes it out.
    QStringList removed;
    for (const QString& block : coarseOnly)
        if (!left.contains(block)) {
            _installedRoutes.removeAll(block);
            removed << block;
        }
    _routeJournal.forget(chinaRoutesJournalKind(), _gateway, removed);
    say(QStringLiteral("Removed %1 coarse /8 routes now that the detailed routes are in place")
            .arg(coarseOnly.size() - left.size()));
}

// The caller owns the new file and has to pass it to _deleteScript() on each way out. Nothing
// comes back when there is no Paths object or the file could not be created.
std::optional<QString> ChinaIpRoutes::_writeScript(const QString& prefix, const QByteArray& content)
{
    if (!_paths)
        return std::nullopt;
    const QString folder = _paths->temporaryDir();
    SafeFolder::open(folder, SafeFolder::Missing::create); // level by level, never through a link
    const QString path = QDir(folder).filePath(
        prefix + QString::number(Clock::current().now().millisecondsSinceEpoch()) + QStringLiteral(".txt"));
    QString error;
    // A fresh file only: whatever stands at the name (a link of another user among them) is
    // refused, never written through by this elevated process.
    if (!SafeFileSystem::writeNewFile(path, content, QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error)) {
        say("Could not write " + path + ": " + error);
        return std::nullopt;
    }
    return path;
}

void ChinaIpRoutes::_deleteScript(const std::optional<QString>& path)
{
    // Accepts an empty path, so error handling can call it whether or not the file had been
    // written by then.
    if (path)
        SafeFileSystem::removeFile(*path);
}

QCoro::Task<std::optional<int>> ChinaIpRoutes::_resolveGatewayInterfaceIndex()
{
    const CommandResult result = co_await NetTcpIp(_runner).interfaceIndexForNextHop(_gateway, _timings.interfaceIndex);
    co_return NetTcpIp::interfaceIndex(result);
}

// Returns how many lines netsh did not reject, or -1 for whatever should send addChinaRoutes() on
// to PowerShell: no usable gateway or interface, no script, an abort, a timeout or a nonzero exit
// code.
QCoro::Task<int> ChinaIpRoutes::_bulkAddViaNetsh(QStringList cidrs)
{
    const std::shared_ptr<ChinaIpRoutes> self = shared_from_this();
    std::optional<QString> file;
    try {
        if (!_gatewayUsable)
            co_return -1;
        // The script needs the interface by its index, which is looked up from the gateway on each
        // run.
        const std::optional<int> index = co_await _resolveGatewayInterfaceIndex();
        if (!index) {
            say("netsh bulk: could not resolve interface for " + _gateway);
            co_return -1;
        }
        const QString script = NetshInterface::routeScript(cidrs, *index, _gateway, routeMetric);
        if (script.isEmpty())
            throw std::runtime_error("the route script could not be built");
        file = _writeScript(QStringLiteral("qvr_china_netsh_"), script.toUtf8());
        if (!file)
            throw std::runtime_error("the route script could not be written");
        // The abort may have come while the interface lookup was awaited, when there was no
        // process to cancel.
        if (_aborted) {
            _deleteScript(file);
            co_return -1;
        }
        // Set before the start so that abort() has something to cancel, and cleared after the run
        // so that a later abort does not act on a finished process.
        _activeProcess = CommandCancellation();
        const CommandResult result = co_await NetshInterface(_runner).runScript(QDir::toNativeSeparators(*file),
                                                                               _timings.netshBulk, *_activeProcess);
        _activeProcess.reset();
        const int exitCode = result.timedOut ? -1 : result.exitCode;
        if (exitCode != 0) {
            say(QStringLiteral("netsh bulk exited %1").arg(exitCode));
            _deleteScript(file);
            co_return -1;
        }
        const int failed = NetshInterface::failedScriptLines(QString::fromUtf8(result.stdOut));
        _deleteScript(file);
        // Exit code 0 does not mean that each line went in; rejected lines show only in the
        // output. For 4000 ranges and 12 failed lines the result is 3988. The floor of 0 keeps a
        // higher failure count from being taken for the -1 that means unavailable.
        co_return std::max<int>(0, int(cidrs.size()) - failed);
    } catch (const std::exception& error) {
        say("netsh bulk failed: " + QString::fromUtf8(error.what()));
        _activeProcess.reset();
        _deleteScript(file);
        co_return -1;
    }
}

QCoro::Task<int> ChinaIpRoutes::_bulkAddViaPowerShell(QStringList cidrs)
{
    const std::shared_ptr<ChinaIpRoutes> self = shared_from_this();
    std::optional<QString> file;
    try {
        if (!_gatewayUsable)
            co_return -1;
        // The ranges travel in a file, one to a line, because a Windows command line ends at
        // 32,767 characters and several thousand ranges would not fit.
        file = _writeScript(QStringLiteral("qvr_china_routes_"), cidrs.join(QLatin1Char('\n')).toUtf8());
        if (!file)
            throw std::runtime_error("the prefix file could not be written");
        // Checked before the start as well: a process started after an abort could add routes
        // behind the removal that follows the abort.
        if (_aborted) {
            _deleteScript(file);
            co_return -1;
        }
        _activeProcess = CommandCancellation();
        QCoro::Task<CommandResult> running = NetTcpIp(_runner).addRoutesFromFile(
            _gateway, QDir::toNativeSeparators(*file), routeMetric, _timings.powerShellBulk, *_activeProcess);
        // Asked once more after the start, so that an abort raised during the launch still reaches
        // the process.
        if (_aborted)
            _activeProcess->cancel();
        const CommandResult result = co_await std::move(running);
        _activeProcess.reset();
        // An abort overrides the command's own result, even exit code 0. The caller then reaches
        // the batch loop with the flag set, and no batch runs.
        if (_aborted) {
            _deleteScript(file);
            co_return -1;
        }
        const int exitCode = result.timedOut ? -1 : result.exitCode;
        if (exitCode != 0) {
            say(QStringLiteral("Bulk add exited %1: %2").arg(exitCode).arg(QString::fromUtf8(result.stdErr).trimmed()));
            _deleteScript(file);
            co_return -1;
        }
        const std::optional<int> added = NetTcpIp::lastNumberLine(QString::fromUtf8(result.stdOut));
        _deleteScript(file);
        // The last number in the output is the count of routes added. Output without a number
        // counts as unavailable, and route.exe takes over.
        co_return added.value_or(-1);
    } catch (const std::exception& error) {
        say("Bulk add failed: " + QString::fromUtf8(error.what()));
        _activeProcess.reset();
        _deleteScript(file);
        co_return -1;
    }
}

// Answers true when there is no set to protect or the file names each range of _bulkSet, with
// further ranges in the file allowed. False means that a record was needed and could not be
// written.
bool ChinaIpRoutes::recordSetAgainIfLost()
{
    if (_bulkSet.isEmpty())
        return true;
    // A later version's list may not name these ranges: only the file tells them all.
    const std::optional<QStringList> held = _routeSetJournal.recordedRanges(_gateway);
    const QSet<QString> heldSet = held ? QSet<QString>(held->cbegin(), held->cend()) : QSet<QString>();
    if (held && std::all_of(_bulkSet.cbegin(), _bulkSet.cend(), [&heldSet](const QString& cidr) { return heldSet.contains(cidr); }))
        return true;
    QString problem;
    const std::optional<QStringList> recorded = _routeSetJournal.record(_gateway, routeMetric, _bulkSet, _detailedList(), &problem);
    if (!recorded) {
        say("The set of China routes via " + _gateway + " lost its record and could not be recorded again (" + problem + ")");
        return false;
    }
    say(QStringLiteral("The set of %1 China routes via %2 had lost its record; recorded it again").arg(_bulkSet.size()).arg(_gateway));
    // The journal's answer replaces the old set, as in addChinaRoutes(), so that this object and
    // the file name the same ranges.
    _bulkSet = *recorded;
    return true;
}

void ChinaIpRoutes::abort()
{
    // Nothing is waited for: a bulk add ends once its cancelled command returns, and the batch
    // loop sees the flag before its next batch. Routes that went in by then stay until they are
    // removed.
    _aborted = true;
    if (_activeProcess)
        _activeProcess->cancel();
}

// route.exe deletes by destination, mask and gateway, whatever the metric: only a range the
// table lists through the gateway with metric 10 alone is deleted, so the user's route to it
// with another metric stays. A range not listed so is not ours (or gone) and not given back.
QCoro::Task<QStringList> ChinaIpRoutes::_removeAll(QStringList cidrs, int batchSize)
{
    const std::shared_ptr<ChinaIpRoutes> self = shared_from_this();
    // The result lists the ranges not confirmed as gone, so handing back the whole input makes the
    // callers keep their records.
    if (!_gatewayUsable)
        co_return cidrs;
    // The table first, and only its routes via the gateway are looked up among the ranges: a
    // list of any length costs one pass over it, and the deletes are bounded by the table.
    const std::optional<RouteMetrics::Listing> listing = co_await RouteMetrics(_runner).read(_timings.routeCommand);
    if (!listing)
        co_return cidrs; // nothing deleted unread
    const QSet<QString> wanted(cidrs.cbegin(), cidrs.cend());
    QList<RouteRemoval::Route> routes;
    QHash<QString, QString> cidrOf; // by destination and mask
    for (const RouteMetrics::Row& row : listing->rows()) {
        const QString cidr = row.destination + QLatin1Char('/') + QString::number(row.prefixLength);
        const QString key = row.destination + QLatin1Char('/') + row.mask;
        if (row.gateway != _gateway || !wanted.contains(cidr) || cidrOf.contains(key))
            continue;
        routes << RouteRemoval::Route{row.destination, row.mask, _gateway};
        cidrOf.insert(key, cidr);
    }
    const RouteRemoval::MetricRemoval removal =
        co_await RouteRemoval::removeWithMetric(_runner, routes, routeMetric, _timings.routeCommand, batchSize);
    if (!removal.notOurs.isEmpty())
        say(QStringLiteral("%1 ranges are routed via %2 with another metric than %3; left alone")
                .arg(removal.notOurs.size())
                .arg(_gateway)
                .arg(routeMetric));
    QStringList left;
    for (const RouteRemoval::Route& route : removal.notGone)
        left << cidrOf.value(route.destination + QLatin1Char('/') + route.mask);
    co_return left;
}

// Tries one PowerShell removal over all known ranges first, and goes on to single deletes when
// that fails or the count afterwards does not show zero. The journals lose only what is confirmed
// as gone.
QCoro::Task<void> ChinaIpRoutes::removeChinaRoutes()
{
    const std::shared_ptr<ChinaIpRoutes> self = shared_from_this();
    if (_installedRoutes.isEmpty())
        co_return;
    say(QStringLiteral("Removing %1 China IP routes via %2...").arg(_installedRoutes.size()).arg(_gateway));
    // Entries left by earlier runs via this gateway join the bulk removal, even if this object
    // never added them.
    const QStringList recordedBefore = _routeJournal.recorded(chinaRoutesJournalKind(), _gateway);
    const ListedRemoval bulk = co_await _removeListedInBulk(_ourPrefixes(recordedBefore));
    bool removed = false;
    if (bulk.result.timedOut || bulk.result.failedToStart) {
        say("PowerShell bulk removal failed (" + errorText(bulk.result) + "); falling back to individual deletes");
    } else if (bulk.result.succeeded()) {
        say("PowerShell bulk route removal complete (exit=0)");
        // PowerShell exits with 0 when the cmdlet failed quietly: what is left is read back.
        removed = bulk.noneLeft;
        if (!removed)
            say("China routes via the gateway with metric 10 are still there; falling back to individual deletes");
    } else {
        say(QStringLiteral("PowerShell bulk removal exited %1: %2").arg(bulk.result.exitCode).arg(bulk.result.stdErrText().trimmed()));
    }
    if (removed) {
        // Every route of ours via the gateway is gone, recorded or not.
        _routeJournal.forgetGateway(chinaRoutesJournalKind(), _gateway);
        _routeSetJournal.forget(_gateway);
    } else {
        QStringList recorded = _installedRoutes;
        const QSet<QString> installed(_installedRoutes.cbegin(), _installedRoutes.cend());
        // Ranges that only the recorded set names are tried too, since a bulk command that failed
        // or was stopped may have added some of them.
        for (const QString& cidr : _bulkSet)
            if (!installed.contains(cidr))
                recorded << cidr;
        // Via our gateway only: a route of the user's own to the same range stays.
        const QStringList left = co_await _removeAll(recorded, _timings.deleteBatch);
        const QSet<QString> leftSet(left.cbegin(), left.cend());
        QStringList gone = recorded;
        gone.removeIf([&leftSet](const QString& cidr) { return leftSet.contains(cidr); });
        _routeJournal.forget(chinaRoutesJournalKind(), _gateway, gone);
        // The record of the set goes as a whole or not at all: one range of it that could not be
        // deleted is enough to keep it.
        if (std::none_of(_bulkSet.cbegin(), _bulkSet.cend(), [&leftSet](const QString& cidr) { return leftSet.contains(cidr); }))
            _routeSetJournal.forget(_gateway);
        if (!left.isEmpty())
            say(QStringLiteral("%1 China IP routes could not be deleted; the restore journal keeps them").arg(left.size()));
    }
    // Both lists are emptied whatever the outcome, so a second call returns at once and leftovers
    // are known to the journals only.
    _installedRoutes.clear();
    _bulkSet.clear();
    say("China routes removed");
}

// Removes a set that an earlier run recorded, and answers true only when the routes are confirmed
// as gone. The records are not changed here, so the caller has to drop or keep them by the result.
QCoro::Task<bool> ChinaIpRoutes::removeRecordedSet(std::function<QStringList()> listOfTheSet)
{
    const std::shared_ptr<ChinaIpRoutes> self = shared_from_this();
    if (!_gatewayUsable)
        co_return false;
    // The list is fetched through the callback only after the gateway check, so nothing is read
    // for a gateway that cannot be used.
    const QStringList cidrs = listOfTheSet ? listOfTheSet() : QStringList();
    QStringList prefixes = _ourPrefixes(_routeJournal.recorded(chinaRoutesJournalKind(), _gateway));
    prefixes << cidrs;
    const ListedRemoval bulk = co_await _removeListedInBulk(prefixes);
    if (bulk.result.succeeded() && bulk.noneLeft)
        co_return true;
    // Without a list there is nothing to delete one by one, and the bulk removal was not
    // confirmed.
    if (cidrs.isEmpty())
        co_return false;
    say(QStringLiteral("Deleting the %1 ranges of the list one by one").arg(cidrs.size()));
    co_return (co_await _removeAll(cidrs, _timings.deleteBatch)).isEmpty();
}

QStringList ChinaIpRoutes::_ourPrefixes(const QStringList& recorded) const
{
    // Joins each source a route may have come from. The fallback ranges are named besides the
    // detailed list, because an earlier run may have used them when the asset could not be read.
    // Extra names do no damage, since the removal also matches the gateway and the metric.
    QStringList prefixes = coarseBlocks();
    prefixes << _detailedList() << fallbackCidrs() << recorded << _installedRoutes << _bulkSet;
    prefixes.removeDuplicates();
    return prefixes;
}

QCoro::Task<ChinaIpRoutes::ListedRemoval> ChinaIpRoutes::_removeListedInBulk(QStringList prefixes)
{
    const std::shared_ptr<ChinaIpRoutes> self = shared_from_this();
    ListedRemoval removal;
    const std::optional<QString> file = _writeScript(QStringLiteral("qvr_china_remove_"), prefixes.join(QLatin1Char('\n')).toUtf8());
    if (!file) {
        removal.result = CommandResult::failure(QStringLiteral("the prefix file could not be written"));
        // Marked as not started, so that callers treat a missing prefix file just like a
        // PowerShell that did not start.
        removal.result.failedToStart = true;
        co_return removal;
    }
    const QString path = QDir::toNativeSeparators(*file);
    const NetTcpIp cmdlets(_runner);
    removal.result = co_await cmdlets.removeListedRoutesVia(_gateway, path, routeMetric, _timings.removal);
    if (removal.result.succeeded()) {
        const CommandResult counted = co_await cmdlets.countListedRoutesVia(_gateway, path, routeMetric, _timings.removal);
        // Needs a count that succeeded and reads 0. Output without a number gives an empty
        // optional, which does not equal 0, so the routes count as still there.
        removal.noneLeft = counted.succeeded() && NetTcpIp::lastNumberLine(counted.stdOutText()) == 0;
    }
    // Deleted only here, because the removal and the count both read the file.
    _deleteScript(file);
    co_return removal;
}

QCoro::Task<bool> ChinaIpRoutes::removeAllBypassRoutesForGateway(QString gateway, std::shared_ptr<CommandRunner> runner,
                                                                 std::shared_ptr<Paths> paths, QStringList recorded,
                                                                 Millis bound)
{
    if (gateway.isEmpty())
        co_return false;
    if (!Ipv4Text::isStrictDottedQuad(gateway)) {
        say("Safety-net cleanup error: gateway \"" + gateway + "\" is not an IPv4 address");
        co_return false;
    }
    say("Safety-net cleanup: removing the China routes with metric 10 via " + gateway);
    Timings timings;
    // The bound applies to the removal and to the count separately, so a bound of 15 s can take up
    // to 30 s in all.
    timings.removal = bound;
    // A short-lived instance gives this static function the same bulk removal. It has no journal
    // attached, which is why the recorded ranges come in as a parameter.
    const std::shared_ptr<ChinaIpRoutes> routes = create(gateway, std::move(runner), std::move(paths), timings);
    const ListedRemoval bulk = co_await routes->_removeListedInBulk(routes->_ourPrefixes(recorded));
    if (bulk.result.timedOut || bulk.result.failedToStart) {
        say("Safety-net cleanup error: " + errorText(bulk.result));
        co_return false;
    }
    say(QStringLiteral("Safety-net cleanup done (exit=%1, success=%2)")
            .arg(bulk.result.exitCode)
            .arg(trueOrFalse(bulk.result.succeeded())));
    // PowerShell answers 0 also when the removal quietly failed: only the count read back settles it.
    if (bulk.result.succeeded() && !bulk.noneLeft)
        say(QStringLiteral("Safety-net cleanup: routes of the list are still in place"));
    co_return bulk.result.succeeded() && bulk.noneLeft;
}
