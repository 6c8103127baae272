#pragma once

#include "base/Json.h"
#include "base/Timings.h"
#include "platform/ProcessLauncher.h"
#include "services/engine/network/RestoreJournal.h"

#include <QString>
#include <functional>
#include <memory>

class CommandRunner;
class Paths;
class ProcessIdentities;

// The restore journal's entry of the engine's running children (the engines and the
// split-tunnel helper), {"processes": [{"pid": 4711, "image": "C:\\...\\xray_bin\\xray.exe",
// "started": 133..., "file": "<volume>:<index>"}]}: each child's id, its executable as the
// client started it, its start time and the identity of the file it was started from (taken
// through the held folder, no link followed), recorded the moment the child exists; the line
// goes once the child is ended. The children run in a job object that ends them with the
// client, so after a crash they are normally gone already; where that failed (an older system,
// a job the client itself runs in that forbids it), the next start ends them here.
//
// A recorded process is ended only while it is provably the client's child: the line names one
// of the client's own executables where the client puts them (the engines in the engine
// folder, the split-tunnel helper in the program's folder), by its text, no link resolved; the
// file there, reached through its folder held without following a link, is the very file the
// line recorded; the process under the id runs that file, started at the recorded time, in
// this client's session as this client's user. Once ours has ended Windows may have given its
// id to another program, a link at the engine folder may lead to another program's engine, and
// another signed-in user runs this program too: none of them is ended. A line without an id,
// a start time or a file identity (an older version's) ends nothing, and says so in the log.
// A replay ends that process alone, never its tree.
class EngineProcessJournal
{
public:
    using Log = std::function<void(const QString& message)>;

    static constexpr auto kind = "engineProcesses";

    struct Timings
    {
        Millis kill{3000};
    };

    // Far more lines than the client's children of a few failed starts: those past it are not
    // looked at.
    static constexpr qsizetype maximumLines = 64;

    // The identities are the platform's unless given.
    explicit EngineProcessJournal(std::shared_ptr<RestoreJournal> journal = {}, Log log = {},
                                  std::shared_ptr<ProcessIdentities> identities = {});

    void setJournal(std::shared_ptr<RestoreJournal> journal) { _journal = std::move(journal); }

    // The running child under the id: its identity as it is now.
    void record(qint64 pid, const QString& imagePath) const;
    void forget(qint64 pid) const;
    // Starts the child and records it the moment it exists (the start still waits for it
    // then, and a crash in that wait must not leave it unnamed); nothing when it did not start.
    QCoro::Task<LaunchResult> start(ProcessLauncher& launcher, LaunchRequest launchRequest) const;

    // The executables the client starts as its children: the only ones a replay ends.
    static QStringList ownImages(const Paths& paths);

    // The replay: every recorded child of one of ownImages that still runs as recorded is ended,
    // that process alone. The identities are the platform's unless given.
    static RestoreJournal::Kind handlers(std::shared_ptr<CommandRunner> runner, Log log, QStringList ownImages,
                                         Timings timings, std::shared_ptr<ProcessIdentities> identities);
    static RestoreJournal::Kind handlers(std::shared_ptr<CommandRunner> runner, Log log, const Paths& paths)
    {
        return handlers(std::move(runner), std::move(log), ownImages(paths), Timings(), {});
    }

private:
    std::shared_ptr<RestoreJournal> _journal;
    Log _log;
    std::shared_ptr<ProcessIdentities> _identities;
};
