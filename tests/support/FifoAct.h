#pragma once

#include <QByteArray>
#include <QList>
#include <functional>

// An act that may meet a FIFO where a file is expected, run so that a test can tell whether it
// waited on the FIFO without hanging itself: the act runs on another thread, and once the bound
// has passed, one still stuck on a FIFO is let go by a writer.
class FifoAct
{
public:
    // Whether act ended within boundMs. meanwhile, when given, runs over and over on this thread
    // while the act runs (e.g. a FIFO swapped in and out under it). Returns once the act ended;
    // what it captured is then safe to read.
    static bool endsWithoutAWriter(const std::function<void()>& act, const QList<QByteArray>& fifos, qint64 boundMs,
                                   const std::function<void()>& meanwhile = {});
};
