#include "services/engine/network/EngineProcessJournal.h"

#include "platform/CommandRunner.h"
#include "platform/ProcessLauncher.h"
#include "platform/windows/ProcessTable.h"
#include "platform/windows/WindowsMessages.h"

#include <QDir>
#include <QList>

namespace {

struct EngineJournalProcess
{
    qint64 pid = 0;
    QString image;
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
        if (pid.ok() && pid.value >= 0 && image.ok() && !image.value.isEmpty())
            processes << EngineJournalProcess{pid.value, image.value};
    }
    return processes;
}

std::optional<Json> engineJournalEntryOf(const QList<EngineJournalProcess>& processes)
{
    if (processes.isEmpty())
        return std::nullopt;
    Json list = Json::array();
    for (const EngineJournalProcess& process : processes)
        list.push_back(Json{{"pid", process.pid}, {"image", JsonUtil::toStd(process.image)}});
    return Json{{"processes", list}};
}

// Windows paths whichever system reads them: either separator, any case.
QString engineJournalComparablePath(const QString& path)
{
    QString comparable = path;
    comparable.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(comparable).toLower();
}

bool engineJournalSamePath(const QString& a, const QString& b)
{
    return engineJournalComparablePath(a) == engineJournalComparablePath(b);
}

QString engineJournalImageName(const QString& path)
{
    return engineJournalComparablePath(path).section(QLatin1Char('/'), -1);
}

} // namespace

EngineProcessJournal::EngineProcessJournal(std::shared_ptr<RestoreJournal> journal, Log log)
    : _journal(std::move(journal)), _log(std::move(log))
{
}

void EngineProcessJournal::recordStart(const QString& imagePath) const
{
    record(0, imagePath);
}

void EngineProcessJournal::forgetStart(const QString& imagePath) const
{
    if (!_journal)
        return;
    const QString image = QDir::toNativeSeparators(imagePath);
    _journal->update(QString::fromLatin1(kind), [&](std::optional<Json> current) -> std::optional<Json> {
        if (!current)
            return current;
        QList<EngineJournalProcess> processes = engineJournalProcessesIn(current);
        processes.removeIf([&](const EngineJournalProcess& p) { return p.pid == 0 && engineJournalSamePath(p.image, image); });
        return engineJournalEntryOf(processes);
    });
}

void EngineProcessJournal::record(qint64 pid, const QString& imagePath) const
{
    if (!_journal || pid < 0)
        return;
    const QString image = QDir::toNativeSeparators(imagePath);
    QString error;
    const bool written = _journal->update(QString::fromLatin1(kind), [&](std::optional<Json> current) {
        QList<EngineJournalProcess> processes = engineJournalProcessesIn(current);
        // The start's own line gives way to the id it got.
        processes.removeIf([&](const EngineJournalProcess& p) {
            return (pid != 0 && p.pid == pid) || (p.pid == 0 && engineJournalSamePath(p.image, image));
        });
        processes << EngineJournalProcess{pid, image};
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
    recordStart(image);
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
    if (!started.process) {
        journal.forget(*recordedPid);
        journal.forgetStart(image);
    }
    co_return started;
}

RestoreJournal::Kind EngineProcessJournal::handlers(std::shared_ptr<CommandRunner> runner, Log log, Timings timings)
{
    RestoreJournal::Kind handler;
    handler.name = QString::fromLatin1(kind);
    handler.replay = [runner, log, timings](Json entry) -> QCoro::Task<bool> {
        const QList<EngineJournalProcess> recorded = engineJournalProcessesIn(entry);
        if (recorded.isEmpty())
            co_return true;
        QStringList images;
        for (const EngineJournalProcess& process : recorded)
            if (!images.contains(engineJournalImageName(process.image), Qt::CaseInsensitive))
                images << engineJournalImageName(process.image);
        const ProcessTable table(runner);
        const std::optional<QList<ProcessTable::ProcessPath>> running = co_await table.executablePaths(images, timings.listing);
        if (!running) {
            log(QStringLiteral("Restore journal: the running processes could not be listed; the engines' entry is kept"));
            co_return false;
        }
        // By id while the id still runs the recorded image; a start without an id, every
        // process of that image.
        QList<qint64> toEnd;
        for (const EngineJournalProcess& process : recorded)
            for (const ProcessTable::ProcessPath& candidate : *running) {
                const bool samePath = engineJournalSamePath(candidate.path, process.image);
                if (candidate.pid == process.pid && !samePath)
                    log(QStringLiteral("Restore journal: PID %1 now runs another program; left alone").arg(process.pid));
                if (samePath && (process.pid == 0 || candidate.pid == process.pid) && !toEnd.contains(candidate.pid))
                    toEnd << candidate.pid;
            }
        bool allEnded = true;
        for (const qint64 pid : toEnd) {
            log(QStringLiteral("Restore journal: ending PID %1 left running by an earlier run").arg(pid));
            const CommandResult killed = co_await table.kill(pid, true, timings.kill);
            if (!killed.succeeded() && !WindowsMessages::isElementNotFound(killed)) {
                log(QStringLiteral("Restore journal: PID %1 could not be ended; kept for the next start").arg(pid));
                allEnded = false;
            }
        }
        co_return allEnded;
    };
    return handler;
}
