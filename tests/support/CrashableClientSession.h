#pragma once

#include "base/Async.h"
#include "platform/CommandRunner.h"
#include "platform/ProcessLauncher.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class SimulatedWindows;

// One run of the client on the simulated host, as its command runner and process launcher, that
// can die like a process: after its k-th step (each command it runs and each process it starts
// counts as one, in the order they reach the host) the machine keeps what the step changed, and
// from then on nothing of this run reaches the host again (its answers never come, its further
// commands are never run). With the job object the engines it started end with it, as Windows
// ends the processes of a job whose last handle closes; without one they go on running.
//
// Objects that used a dead session must be leaked, not destroyed: their coroutines wait for
// ever, as they would in a process that no longer runs.
class CrashableClientSession final : public CommandRunner, public ProcessLauncher
{
public:
    struct Step
    {
        QString line;          // "route add ...", "start xray.exe"
        bool changedHost = false; // the host's network state or its processes differ afterwards
    };

    explicit CrashableClientSession(SimulatedWindows& host);

    // Dies right after this step (1 for the first); nothing: lives on.
    void crashAfterStep(std::optional<int> step) { _crashAfter = step; }
    // Dies right after the n-th step that changed the host (1 for the first).
    void crashAfterChangingStep(std::optional<int> n) { _crashAfterChanging = n; }
    // Dies right after the first step whose line matches (steps of parallel work come in no
    // fixed order, so a step's number does not name it).
    void crashAfterStepMatching(QRegularExpression line) { _crashAfterLine = std::move(line); }
    void setJobObject(bool endsEnginesWithClient) { _jobObject = endsEnginesWithClient; }
    // Dies now.
    void crash();

    bool isDead() const { return _dead; }
    const QList<Step>& steps() const { return _steps; }
    QList<qint64> startedPids() const { return _startedPids; }
    // Called once when the session dies, after the job object (if any) ended the engines.
    void onDeath(std::function<void()> hook) { _onDeath = std::move(hook); }

    QCoro::Task<CommandResult> run(QString program, QStringList args, Millis timeout) override;
    QCoro::Task<CommandResult> runCancellable(QString program, QStringList args, Millis timeout,
                                              CommandCancellation cancellation) override;
    CommandResult runSync(const QString& program, const QStringList& args, Millis timeout) override;
    QCoro::Task<LaunchResult> start(LaunchRequest launchRequest) override;
    // A detached start of a live session reaches the host as it would from the client; a dead
    // session starts nothing.
    QString startDetached(const LaunchRequest& launchRequest) override;

private:
    QString hostState() const;
    void stepDone(QString line, const QString& stateBefore);
    template <typename T>
    QCoro::Task<T> never()
    {
        // Nothing ever completes it: the caller waits as in a process that has gone.
        Async::Completer<T> silence;
        _silences.push_back(std::make_shared<Async::Completer<T>>(silence));
        co_await silence.wait();
        co_return T{};
    }

    SimulatedWindows& _host;
    QList<Step> _steps;
    QList<qint64> _startedPids;
    std::optional<int> _crashAfter;
    std::optional<int> _crashAfterChanging;
    std::optional<QRegularExpression> _crashAfterLine;
    int _changingSteps = 0;
    bool _jobObject = true;
    bool _dead = false;
    std::function<void()> _onDeath;
    std::vector<std::shared_ptr<void>> _silences;
};
