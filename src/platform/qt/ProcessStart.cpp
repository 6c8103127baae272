/*
 * Turns QProcess's signals into awaitable answers with a time bound. Both coroutines hold the
 * process by reference across their wait, so each keeps a QPointer and reads the process
 * afterwards only while that pointer is set.
 */
#include "platform/qt/ProcessStart.h"

#include "base/Async.h"

#include <QPointer>
#include <QProcess>

QCoro::Task<bool> startProcess(QProcess& process, Millis bound, std::function<void(qint64 pid)> spawned)
{
    Async::Completer<bool> outcome;
    QObject context;
    QObject::connect(&process, &QProcess::started, &context, [outcome]() mutable { outcome.complete(true); });
    QObject::connect(&process, &QProcess::errorOccurred, &context, [outcome](QProcess::ProcessError error) mutable {
        if (error == QProcess::FailedToStart)
            outcome.complete(false);
    });
    QPointer<QProcess> guard(&process);
    process.start(QIODevice::ReadWrite);
    if (process.state() == QProcess::NotRunning)
        outcome.complete(false);
    else if (spawned && process.processId() > 0)
        spawned(process.processId());
    const std::optional<bool> started = co_await outcome.wait(bound);
    // A child that started but has ended again by the time the wait resumes counts as not running,
    // so the answer is false.
    co_return started.value_or(false) && guard && process.state() != QProcess::NotRunning;
}

QCoro::Task<bool> processFinished(QProcess& process, Millis bound)
{
    if (process.state() == QProcess::NotRunning)
        co_return true;
    QPointer<QProcess> guard(&process);
    const bool ended = co_await Async::signalWithin(&process, bound, &QProcess::finished);
    // A process object deleted during the wait counts as ended.
    co_return ended || !guard || process.state() == QProcess::NotRunning;
}
