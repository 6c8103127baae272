#pragma once

#include "platform/ProcessLauncher.h"

#include <QPointer>
#include <functional>

// A child "process" of the SimulatedWindows launcher. It runs until it is killed (kill(),
// taskkill) or the test lets it exit; the test scripts its output lines. Like a QProcess, it
// reports its exit from the event loop, never inside kill().
class SimulatedProcess final : public LaunchedProcess
{
    Q_OBJECT
public:
    // onFinished runs once when the process ends (the host removes it from its list).
    SimulatedProcess(QString image, qint64 pid, std::function<void(qint64 pid)> onFinished);
    ~SimulatedProcess() override;

    QString image() const { return _image; }
    qint64 pid() const override { return _pid; }
    bool isRunning() const override { return _running; }
    int exitCode() const override { return _exitCode; }
    void kill() override; // exits with code 1, as a forced end does on Windows
    QCoro::Task<bool> waitForExit(int timeoutMs) override;

    // Test side: output as the program would print it, and its own exit.
    void writeOutputLine(const QString& line);
    void writeErrorLine(const QString& line);
    void exit(int exitCode);
    // The host ended it (taskkill) and has already removed it from its list.
    void terminateFromHost(int exitCode);

private:
    void finishLater(int exitCode, bool notifyHost);

    QString _image;
    qint64 _pid;
    std::function<void(qint64)> _onFinished;
    bool _running = true;
    bool _exitScheduled = false;
    int _exitCode = 0;
};
