#include "services/engine/network/EngineProcessJournal.h"

#include "base/SafeFolder.h"
#include "platform/CommandRunner.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "platform/ProcessIdentities.h"
#include "platform/ProcessLauncher.h"
#include "platform/windows/ProcessTable.h"
#include "platform/windows/WindowsMessages.h"
#include "services/engine/EngineBinaries.h"
#include "services/engine/splittunnel/SplitTunnelHelper.h"
#include "services/engine/network/SystemProxyOwnership.h"

#include <QDir>
#include <QList>

namespace {

struct EngineJournalProcess
{
    qint64 pid = 0;
    QString image;
    std::optional<qint64> started;
    std::optional<FileIdentity> file; // the file it was started from, as the held folder showed it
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
        const JsonUtil::FieldRead<QString> file = JsonUtil::readText(item, "file");
        if (pid.ok() && pid.value >= 0 && image.ok() && !image.value.isEmpty())
            processes << EngineJournalProcess{pid.value, image.value,
                                              started.ok() ? std::optional<qint64>(started.value) : std::nullopt,
                                              file.ok() ? FileIdentity::fromText(file.value) : std::nullopt};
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
        if (process.file)
            line["file"] = JsonUtil::toStd(process.file->text());
        list.push_back(std::move(line));
    }
    return Json{{"processes", list}};
}

// The identity of the plain file at path, reached through its folder held without following
// a link on the way (SafeFolder): a link or junction at the engine folder leads nowhere here.
std::optional<FileIdentity> heldFileIdentity(const QString& path, QString* why = nullptr)
{
    const SafeFolder::Opened folder = SafeFolder::open(SafeFolder::folderOf(path), SafeFolder::Missing::refuse);
    if (!folder.folder) {
        if (why)
            *why = folder.error;
        return std::nullopt;
    }
    const SafeFolder::Entry entry = folder.folder->inspect(SafeFolder::nameOf(path));
    if (entry.kind != SafeFolder::Kind::file || !entry.identity) {
        if (why)
            *why = entry.error.isEmpty() ? QDir::toNativeSeparators(folder.folder->filePath(SafeFolder::nameOf(path)))
                                               + QStringLiteral(" is no plain file")
                                         : entry.error;
        return std::nullopt;
    }
    return entry.identity;
}

QString comparablePath(const QString& path)
{
    return QDir::cleanPath(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

// The one of the client's own executables (given as comparablePath) the line names, by its text
// alone: no link resolved, no file looked at.
std::optional<qsizetype> ownImageNamed(const QString& image, const QStringList& comparableOwn)
{
    const QString recorded = comparablePath(image);
    for (qsizetype i = 0; i < comparableOwn.size(); ++i)
        if (comparableOwn.at(i).compare(recorded, Qt::CaseInsensitive) == 0)
            return i;
    return std::nullopt;
}

// The files the client extracted, each looked at once a replay, through its held folder.
class OwnFiles
{
public:
    explicit OwnFiles(QStringList images) : _images(std::move(images)), _looked(_images.size(), false),
                                            _files(_images.size()), _why(_images.size()) {}

    std::optional<FileIdentity> file(qsizetype which, QString& why)
    {
        if (!_looked.at(which)) {
            _looked[which] = true;
            _files[which] = heldFileIdentity(_images.at(which), &_why[which]);
        }
        why = _why.at(which);
        return _files.at(which);
    }

private:
    QStringList _images;
    QList<bool> _looked;
    QList<std::optional<FileIdentity>> _files;
    QStringList _why;
};

// Why a recorded child is not to be ended (it is not, or no longer, ours); nothing when it is.
// A process that no longer runs under the id needs nothing either: that is "gone".
struct Verdict
{
    enum class Kind { end, gone, leaveAlone } kind = Kind::gone;
    QString why;
    std::optional<ProcessIdentities::Identity> identity; // held while the child is ended
};

Verdict leaveAlone(const QString& why)
{
    return {Verdict::Kind::leaveAlone, why, std::nullopt};
}

// Ours only when the process runs the very file the client extracted (the one the line
// recorded, still in its folder), started when recorded, in this client's session as its user.
Verdict judge(const EngineJournalProcess& recorded, const std::optional<FileIdentity>& ownFile, const QString& whyNoFile,
              const ProcessIdentities* identities)
{
    if (recorded.pid <= 0)
        return leaveAlone(QStringLiteral("it was recorded without its id"));
    if (!recorded.started || !identities)
        return leaveAlone(QStringLiteral("its start time is unknown"));
    if (!recorded.file)
        return leaveAlone(QStringLiteral("it was recorded without the identity of its file (by an older version)"));
    if (!ownFile)
        return leaveAlone(QStringLiteral("the client's own file cannot be looked at without following a link (%1)").arg(whyNoFile));
    if (*recorded.file != *ownFile)
        return leaveAlone(QStringLiteral("it was recorded for another file than the one the client keeps there"));
    std::optional<ProcessIdentities::Identity> running = identities->identify(recorded.pid);
    if (!running)
        return {};
    if (running->startTime != *recorded.started)
        return leaveAlone(QStringLiteral("it is a process started since"));
    if (!running->image || *running->image != *ownFile)
        return leaveAlone(QStringLiteral("it now runs another file (%1)").arg(QDir::toNativeSeparators(running->executable)));
    if (!identities->runsAsThisClient(*running))
        return leaveAlone(QStringLiteral("it runs in another session or as another user"));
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
    EngineJournalProcess line{pid, QDir::toNativeSeparators(QDir::cleanPath(imagePath)), std::nullopt,
                              heldFileIdentity(imagePath)};
    if (_identities && line.file) {
        const std::optional<ProcessIdentities::Identity> running = _identities->identify(pid);
        // Without its start time the line ends nothing later, which is the safe side.
        if (running && running->image == line.file)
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
        OwnFiles ownFiles(ownImages);
        QStringList comparableOwn;
        for (const QString& image : ownImages)
            comparableOwn << comparablePath(image);
        // A planted entry costs a comparison of text for each line and one look at a process
        // for each of at most maximumLines lines naming one of ours.
        QList<std::pair<EngineJournalProcess, qsizetype>> ours;
        qsizetype others = 0;
        for (const EngineJournalProcess& recorded : engineJournalProcessesIn(entry)) {
            const std::optional<qsizetype> own = ownImageNamed(recorded.image, comparableOwn);
            if (own && ours.size() < maximumLines)
                ours << std::make_pair(recorded, *own);
            else
                ++others;
        }
        if (others > 0)
            log(QStringLiteral("Restore journal: %1 recorded processes left alone: they name no executable of this client "
                               "(or lie past the first %2 that do)")
                    .arg(others)
                    .arg(maximumLines));
        bool allEnded = true;
        for (const auto& [recorded, own] : ours) {
            QString whyNoFile;
            const std::optional<FileIdentity> ownFile = ownFiles.file(own, whyNoFile);
            // Held until the kill has run: the id cannot pass to another process in between.
            const Verdict verdict = judge(recorded, ownFile, whyNoFile, identities.get());
            if (verdict.kind == Verdict::Kind::leaveAlone)
                log(QStringLiteral("Restore journal: PID %1 left alone: %2").arg(recorded.pid).arg(verdict.why));
            if (verdict.kind != Verdict::Kind::end)
                continue;
            log(QStringLiteral("Restore journal: ending PID %1 left running by an earlier run").arg(recorded.pid));
            // That process alone: what it started is not known to be ours.
            const CommandResult killed = co_await table.kill(recorded.pid, false, timings.kill);
            // The ports it listened on are free once it has gone: a probe of them before the
            // kill says nothing any more, and one right after it waits for it to go.
            SystemProxyOwnership::engineEnded();
            if (!killed.succeeded() && !WindowsMessages::isElementNotFound(killed)) {
                log(QStringLiteral("Restore journal: PID %1 could not be ended; kept for the next start").arg(recorded.pid));
                allEnded = false;
            }
        }
        co_return allEnded;
    };
    return handler;
}
