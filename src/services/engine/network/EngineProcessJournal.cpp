#include "services/engine/network/EngineProcessJournal.h"

#include "platform/CommandRunner.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "platform/ProcessIdentities.h"
#include "platform/ProcessLauncher.h"
#include "platform/windows/ProcessTable.h"
#include "platform/windows/WindowsMessages.h"
#include "services/engine/EngineBinaries.h"
#include "services/engine/splittunnel/SplitTunnelHelper.h"

#include <QDir>
#include <QFileInfo>
#include <QList>

namespace {

struct EngineJournalProcess
{
    qint64 pid = 0;
    QString image;
    std::optional<qint64> started;
};

QList<EngineJournalProcess> engineJournalProcessesIn(const std::optional<Json>& entry)
{
    QList<EngineJournalProcess> processes;
    const Json* list = entry ? JsonUtil::find(*entry, "processes") : nullptr;
    if (!list || !list->is_array())
        return processes;
    for (const Json& item : *list) {
        const JsonUtil::FieldRead<qint64> pid = JsonUtil::readInteger(item, "pid");
        const JsonUtil::FieldRead<QString> image = JsonUtil::readText(item, "image");
        const JsonUtil::FieldRead<qint64> started = JsonUtil::readInteger(item, "started");
        if (pid.ok() && pid.value >= 0 && image.ok() && !image.value.isEmpty())
            processes << EngineJournalProcess{pid.value, image.value,
                                              started.ok() ? std::optional<qint64>(started.value) : std::nullopt};
    }
    return processes;
}

std::optional<Json> engineJournalEntryOf(const QList<EngineJournalProcess>& processes)
{
    if (processes.isEmpty())
        return std::nullopt;
    Json list = Json::array();
    for (const EngineJournalProcess& process : processes) {
        Json line{{"pid", process.pid}, {"image", JsonUtil::toStd(process.image)}};
        if (process.started)
            line["started"] = *process.started;
        list.push_back(std::move(line));
    }
    return Json{{"processes", list}};
}

// Why a recorded child is not to be ended (it is not, or no longer, ours); nothing when it is.
// A process that no longer runs under the id needs nothing either: that is "gone".
struct Verdict
{
    enum class Kind { end, gone, leaveAlone } kind = Kind::gone;
    QString why;
    std::optional<ProcessIdentities::Identity> identity; // held while the child is ended
};

// Cheap first: a line whose file name is none of ours is not looked at on disk.
bool namesOneOf(const QString& image, const QStringList& ownImages, const QStringList& canonicalOwn,
                const ProcessIdentities& identities)
{
    const QString fileName = QFileInfo(QString(image).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
    const bool ownName = std::any_of(ownImages.cbegin(), ownImages.cend(), [&fileName](const QString& own) {
        return QFileInfo(QString(own).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName().compare(fileName, Qt::CaseInsensitive) == 0;
    });
    if (!ownName)
        return false;
    const QString canonical = identities.canonicalPath(image);
    return std::any_of(canonicalOwn.cbegin(), canonicalOwn.cend(),
                       [&canonical](const QString& own) { return ProcessIdentities::samePath(canonical, own); });
}

// The line names one of the client's own executables (namesOneOf).
Verdict judge(const EngineJournalProcess& recorded, const ProcessIdentities* identities)
{
    if (recorded.pid <= 0)
        return {Verdict::Kind::leaveAlone, QStringLiteral("it was recorded without its id"), std::nullopt};
    if (!recorded.started || !identities)
        return {Verdict::Kind::leaveAlone, QStringLiteral("its start time is unknown"), std::nullopt};
    std::optional<ProcessIdentities::Identity> running = identities->identify(recorded.pid);
    if (!running)
        return {};
    if (!ProcessIdentities::samePath(running->executable, identities->canonicalPath(recorded.image)))
        return {Verdict::Kind::leaveAlone, QStringLiteral("it now runs another program"), std::nullopt};
    if (running->startTime != *recorded.started)
        return {Verdict::Kind::leaveAlone, QStringLiteral("it is a process started since"), std::nullopt};
    return {Verdict::Kind::end, QString(), std::move(running)};
}

} // namespace

EngineProcessJournal::EngineProcessJournal(std::shared_ptr<RestoreJournal> journal, Log log,
                                           std::shared_ptr<ProcessIdentities> identities)
    : _journal(std::move(journal)), _log(std::move(log)),
      _identities(identities ? std::move(identities) : PlatformContext::current().processIdentities)
{
}

void EngineProcessJournal::record(qint64 pid, const QString& imagePath) const
{
    if (!_journal || pid <= 0)
        return;
    EngineJournalProcess line{pid, QDir::toNativeSeparators(imagePath), std::nullopt};
    if (_identities) {
        line.image = QDir::toNativeSeparators(_identities->canonicalPath(imagePath));
        const std::optional<ProcessIdentities::Identity> running = _identities->identify(pid);
        // Without its start time the line ends nothing later, which is the safe side.
        if (running && ProcessIdentities::samePath(running->executable, line.image))
            line.started = running->startTime;
    }
    QString error;
    const bool written = _journal->update(QString::fromLatin1(kind), [&](std::optional<Json> current) {
        QList<EngineJournalProcess> processes = engineJournalProcessesIn(current);
        processes.removeIf([pid](const EngineJournalProcess& p) { return p.pid == pid || p.pid == 0; });
        processes << line;
        return engineJournalEntryOf(processes);
    }, &error);
    if (!written && _log)
        _log(QStringLiteral("Warning: could not write the restore journal (%1); a crash now could leave PID %2 running")
                 .arg(error)
                 .arg(pid));
}

void EngineProcessJournal::forget(qint64 pid) const
{
    if (!_journal || pid <= 0)
        return;
    _journal->update(QString::fromLatin1(kind), [pid](std::optional<Json> current) -> std::optional<Json> {
        if (!current)
            return current;
        QList<EngineJournalProcess> processes = engineJournalProcessesIn(current);
        processes.removeIf([pid](const EngineJournalProcess& p) { return p.pid == pid; });
        return engineJournalEntryOf(processes);
    });
}

QCoro::Task<LaunchResult> EngineProcessJournal::start(ProcessLauncher& launcher, LaunchRequest launchRequest) const
{
    const QString image = launchRequest.program;
    auto recordedPid = std::make_shared<qint64>(0);
    std::function<void(qint64)> ownerSpawned = std::move(launchRequest.spawned);
    launchRequest.spawned = [journal = *this, image, recordedPid, ownerSpawned](qint64 pid) {
        journal.record(pid, image);
        *recordedPid = pid;
        if (ownerSpawned)
            ownerSpawned(pid);
    };
    // A copy of this object: the start may outlive its owner's frame.
    const EngineProcessJournal journal = *this;
    LaunchResult started = co_await launcher.start(std::move(launchRequest));
    if (started.process && started.process->pid() != *recordedPid) {
        journal.forget(*recordedPid);
        journal.record(started.process->pid(), image);
    }
    if (!started.process)
        journal.forget(*recordedPid);
    co_return started;
}

QStringList EngineProcessJournal::ownImages(const Paths& paths)
{
    const QDir engines(EngineBinaries::binDirUnder(paths));
    return {engines.filePath(QStringLiteral("xray.exe")), engines.filePath(QStringLiteral("hysteria.exe")),
            engines.filePath(QStringLiteral("tun2socks.exe")),
            QDir(paths.programDir()).filePath(QString::fromLatin1(SplitTunnelHelper::helperFileName))};
}

RestoreJournal::Kind EngineProcessJournal::handlers(std::shared_ptr<CommandRunner> runner, Log log, QStringList ownImages,
                                                    Timings timings, std::shared_ptr<ProcessIdentities> identities)
{
    if (!identities)
        identities = PlatformContext::current().processIdentities;
    RestoreJournal::Kind handler;
    handler.name = QString::fromLatin1(kind);
    handler.replay = [runner, log, ownImages, timings, identities](Json entry) -> QCoro::Task<bool> {
        const ProcessTable table(runner);
        QStringList canonicalOwn;
        for (const QString& image : ownImages)
            if (identities)
                canonicalOwn << identities->canonicalPath(image);
        // A planted entry costs one look at a process for each of at most maximumLines lines of
        // ours, and a comparison of text for any other line.
        QList<EngineJournalProcess> ours;
        qsizetype others = 0;
        for (const EngineJournalProcess& recorded : engineJournalProcessesIn(entry)) {
            if (ours.size() < maximumLines && identities && namesOneOf(recorded.image, ownImages, canonicalOwn, *identities))
                ours << recorded;
            else
                ++others;
        }
        if (others > 0)
            log(QStringLiteral("Restore journal: %1 recorded processes left alone: they name no executable of this client "
                               "(or lie past the first %2 that do)")
                    .arg(others)
                    .arg(maximumLines));
        bool allEnded = true;
        for (const EngineJournalProcess& recorded : ours) {
            // Held until the kill has run: the id cannot pass to another process in between.
            const Verdict verdict = judge(recorded, identities.get());
            if (verdict.kind == Verdict::Kind::leaveAlone)
                log(QStringLiteral("Restore journal: PID %1 left alone: %2").arg(recorded.pid).arg(verdict.why));
            if (verdict.kind != Verdict::Kind::end)
                continue;
            log(QStringLiteral("Restore journal: ending PID %1 left running by an earlier run").arg(recorded.pid));
            const CommandResult killed = co_await table.kill(recorded.pid, true, timings.kill);
            if (!killed.succeeded() && !WindowsMessages::isElementNotFound(killed)) {
                log(QStringLiteral("Restore journal: PID %1 could not be ended; kept for the next start").arg(recorded.pid));
                allEnded = false;
            }
        }
        co_return allEnded;
    };
    return handler;
}
