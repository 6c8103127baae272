#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <memory>

// One program under measurement, run as a child on 127.0.0.1: ours (this binary in a serve
// mode) or a peer from the distribution. Stopped, by its own process, when destroyed.
class BenchPeer
{
public:
    // Where a pinned peer runs: two cores, as a proxy confined by its affinity mask would.
    static constexpr const char* pinnedCores = "0,1";

    // `pinned`: started under taskset on pinnedCores (its children too); the process finds
    // its affinity mask from the start, as it would under a confined user session.
    static std::unique_ptr<BenchPeer> microsocks(uint16_t port);
    static std::unique_ptr<BenchPeer> socatForward(uint16_t port, uint16_t target, bool pinned = false);
    static std::unique_ptr<BenchPeer> privoxy(uint16_t port, uint16_t socks, bool pinned = false);
    static std::unique_ptr<BenchPeer> tinyproxy(uint16_t port, uint16_t socks, bool pinned = false);
    // This bench binary in one of its serve modes.
    static std::unique_ptr<BenchPeer> self(const QStringList& arguments, uint16_t port, bool pinned = false);

    ~BenchPeer();

    bool isRunning() const { return _ready; }
    QString name() const { return _name; }
    qint64 pid() const { return _process.processId(); }
    // User plus system CPU seconds the process has used so far, with those of the children
    // it has reaped (socat forks one per connection).
    double cpuSeconds() const;
    // Seconds the process was ready to run but waited for a CPU (the scheduler's run delay).
    double runQueueSeconds() const;
    // How late the 16 ms timer on the main thread of one of our serve modes came, over the
    // ticks between two moments of the steady clock: median, 99th percentile and largest, in
    // milliseconds (all 0 without ticks).
    struct TickLag
    {
        double median = 0, p99 = 0, max = 0;
    };
    TickLag tickLag(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) const;
    // Why it did not start, when it did not.
    QString problem() const { return _problem; }

private:
    BenchPeer(QString name, uint16_t port, bool pinned = false);
    bool start(const QString& program, const QStringList& arguments);
    QString writeConfig(const QString& fileName, const QString& text);

    QString _name;
    uint16_t _port;
    bool _pinned;
    QProcess _process;
    QTemporaryDir _folder;
    bool _ready = false;
    QString _problem;
    QString _lagFile;
};
