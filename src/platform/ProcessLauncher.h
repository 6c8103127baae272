#pragma once

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

struct LaunchRequest
{
    QString program;
    QStringList args;
    QString workingDirectory;
    // Added to (and overriding) the client's own environment.
    QMap<QString, QString> environment;
    // Called with the child's id as soon as the child exists (on some systems even when its
    // program then fails to run), before start() answers and before anything else of the
    // client runs: an owner that must end the child after a crash of the client records the
    // id here, as the child already runs while start() waits for it.
    std::function<void(qint64 pid)> spawned;
    // For a detached start: the program runs as the signed-in user's own, never with the
    // client's rights (the client runs elevated). On Windows its parent is the desktop shell,
    // whose token it takes; where no shell runs the start is refused.
    bool asDesktopUser = false;
};

// A long-running child (an engine, the helper). Output arrives line by line.
class LaunchedProcess : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual qint64 pid() const = 0;
    virtual bool isRunning() const = 0;
    virtual int exitCode() const = 0; // meaningful once it has exited
    virtual void kill() = 0;
    // Waits at most timeout for the exit; true when it has exited.
    virtual QCoro::Task<bool> waitForExit(int timeoutMs) = 0;

signals:
    void standardOutputLine(const QString& line);
    void standardErrorLine(const QString& line);
    void exited(int exitCode);
};

struct LaunchResult
{
    std::shared_ptr<LaunchedProcess> process; // empty when the start failed
    QString error;                             // why it failed, as the system said it
    bool accessDenied = false;                 // refused by the system (security software, rights)
};

class ProcessLauncher
{
public:
    virtual ~ProcessLauncher() = default;
    virtual QCoro::Task<LaunchResult> start(LaunchRequest launchRequest) = 0;
    // Starts a program that is never waited for and may outlive this process (the exit's
    // forced clean-up, an update installer); empty when it started, else why not.
    virtual QString startDetached(const LaunchRequest& launchRequest) = 0;
};
