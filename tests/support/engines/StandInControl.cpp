/*
 * Reads the requested behaviour from the environment once, in the constructor, after tying the
 * process to its parent. The programs act on mode() themselves; only the early exit is carried out
 * here, by a timer that needs a running event loop.
 */
#include "StandInControl.h"

#include "StandInParentWatch.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

StandInControl::StandInControl(const QString& engine)
{
    StandInParentWatch::endWithParent();
    const QString mode = qEnvironmentVariable(("QUORVIA_STANDIN_" + engine.toUpper() + "_MODE").toUtf8().constData());
    if (mode == QLatin1String("fail"))
        _mode = Mode::fail;
    else if (mode == QLatin1String("exit-early"))
        _mode = Mode::exitEarly;
    else if (mode == QLatin1String("stall"))
        _mode = Mode::stall;
    bool ok = false;
    const int delay = qEnvironmentVariableIntValue("QUORVIA_STANDIN_EXIT_MS", &ok);
    // An unset, non-numeric or negative value keeps the default; 0 is valid and exits as soon as
    // the event loop runs.
    if (ok && delay >= 0)
        _exitDelayMs = delay;
}

void StandInControl::armEarlyExit() const
{
    if (_mode != Mode::exitEarly)
        return;
    QTimer::singleShot(_exitDelayMs, qApp, [] {
        printErr("stand-in: exiting early as told");
        QCoreApplication::exit(2);
    });
}

void StandInControl::printOut(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    // Output to a pipe is normally block-buffered, so without the flush a reader waiting for a
    // readiness line could wait until exit.
    std::fflush(stdout);
}

void StandInControl::printErr(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}
