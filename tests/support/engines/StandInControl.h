#pragma once

#include <QString>

// How a stand-in engine behaves, told through the environment:
//   QUORVIA_STANDIN_<ENGINE>_MODE = "normal" (default), "fail" (error output, exit code 1 at
//   once), "exit-early" (starts, then exits with code 2 after QUORVIA_STANDIN_EXIT_MS,
//   default 100), "stall" (runs but never opens a listener nor reports readiness).
// <ENGINE> is XRAY, HYSTERIA or TUN2SOCKS. What changes while a stand-in runs (a stall of the
// receive side, the counters, tun2socks' entry) goes through StandInChannel instead.
class StandInControl
{
public:
    enum class Mode { normal, fail, exitEarly, stall };

    explicit StandInControl(const QString& engine);

    Mode mode() const { return _mode; }
    int exitDelayMs() const { return _exitDelayMs; }

    // Arms the early exit when asked for; call once the event loop is about to run.
    void armEarlyExit() const;

    static void printOut(const QString& line);
    static void printErr(const QString& line);

private:
    Mode _mode = Mode::normal;
    int _exitDelayMs = 100;
};
