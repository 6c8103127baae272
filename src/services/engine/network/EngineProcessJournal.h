#pragma once

#include "base/Json.h"
#include "base/Timings.h"
#include "platform/ProcessLauncher.h"
#include "services/engine/network/RestoreJournal.h"

#include <QString>
#include <functional>
#include <memory>

class CommandRunner;

// The restore journal's entry of the engine's running children (the engines and the
// split-tunnel helper), {"processes": [{"pid": 4711, "image": "C:\\...\\xray_bin\\xray.exe"}]}:
// a line with pid 0 is written before a start, its id the moment the child exists, and the line
// goes once the child is ended. A start-up that finds a
// line without an id (the client died while starting it) ends whatever runs from that image:
// the engines' folder is this client's own. The children run in a job object that ends them with the client,
// so after a crash they are normally gone already; where that failed (an older system, a job
// the client itself runs in that forbids it), the next start ends them here. A process is
// ended only while its executable is still the recorded one: once ours has ended, Windows may
// have given its id to another program.
class EngineProcessJournal
{
public:
    using Log = std::function<void(const QString& message)>;

    static constexpr auto kind = "engineProcesses";

    struct Timings
    {
        Millis listing{5000};
        Millis kill{3000};
    };

    explicit EngineProcessJournal(std::shared_ptr<RestoreJournal> journal = {}, Log log = {});

    void setJournal(std::shared_ptr<RestoreJournal> journal) { _journal = std::move(journal); }

    // Before the start; then record() with its id, or forgetStart() when it did not start.
    void recordStart(const QString& imagePath) const;
    void forgetStart(const QString& imagePath) const;
    void record(qint64 pid, const QString& imagePath) const;
    void forget(qint64 pid) const;
    // Starts the child recorded around its start: a line without an id before it, the id the
    // moment the child exists (the start still waits for it then, and a crash in that wait
    // must not leave it unnamed), nothing again when it did not start.
    QCoro::Task<LaunchResult> start(ProcessLauncher& launcher, LaunchRequest launchRequest) const;

    static RestoreJournal::Kind handlers(std::shared_ptr<CommandRunner> runner, Log log, Timings timings);
    static RestoreJournal::Kind handlers(std::shared_ptr<CommandRunner> runner, Log log)
    {
        return handlers(std::move(runner), std::move(log), Timings());
    }

private:
    std::shared_ptr<RestoreJournal> _journal;
    Log _log;
};
