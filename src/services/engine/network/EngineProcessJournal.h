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
// "started": 133...}]}: each child's id, its executable in canonical form and its start time,
// recorded the moment the child exists; the line goes once the child is ended. The children
// run in a job object that ends them with the client, so after a crash they are normally gone
// already; where that failed (an older system, a job the client itself runs in that forbids
// it), the next start ends them here. A recorded process is ended only while its id, its
// executable and its start time all still match the record: once ours has ended, Windows may
// have given its id to another program, another user's run of this one included. A line
// without an id or a start time ends nothing. The journal lies where programs of the user can
// write, so a line is taken only when it names one of the client's own executables where the
// client puts them (the engines in the engine folder, the split-tunnel helper in the program's
// folder), compared in canonical form: a line naming any other program ends nothing, whatever
// its id and start time.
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

    // The replay: every recorded child of one of ownImages that still runs as recorded is ended
    // with its tree. The identities are the platform's unless given.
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
