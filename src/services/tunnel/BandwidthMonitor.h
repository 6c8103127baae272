#pragma once

#include "base/DateTime.h"
#include "base/Timings.h"
#include "services/tunnel/BandwidthCallback.h"
#include "services/tunnel/BandwidthStats.h"

#include <QObject>
#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

// The traffic meter: turns the byte counts fed to it into download and upload speeds and
// hands them to its listeners every sampling step. Speeds are averaged over the last three
// samples (the first step after a start reports 0). Sample times come from the wall clock
// (Clock::current()); a clock set back gives a speed of 0 rather than a negative one.
class BandwidthMonitor : public QObject
{
    Q_OBJECT
public:
    struct Timings
    {
        Millis sampleInterval{2000};
    };

    static constexpr int maxSamples = 3;

    static BandwidthMonitor& instance();

    void setTimings(Timings timings) { _timings = timings; }
    const Timings& timings() const { return _timings; }

    // Starts from zero unless running; stop keeps totals, samples and listeners.
    void start();
    void stop();
    bool isRunning() const { return _isRunning; }
    void addTraffic(qint64 bytes, bool isDownload);
    // Registers a listener once: the same object given again is ignored.
    void addCallback(std::shared_ptr<BandwidthCallback> callback);
    // Stops and removes every listener.
    void dispose();

    qint64 totalBytesIn() const { return _totalBytesIn; }
    qint64 totalBytesOut() const { return _totalBytesOut; }
    size_t callbackCount() const { return _callbacks.size(); }

    // 1024-based with one decimal: "0 B", "1023 B", "1.5 KB", "1.0 MB".
    static QString formatBytes(qint64 bytes);
    static QString formatSpeed(qint64 bytesPerSecond);

private:
    BandwidthMonitor() = default; // _internal
    static BandwidthMonitor* _instance;

    struct SpeedSample
    {
        DateTime timestamp;
        qint64 bytesIn = 0;
        qint64 bytesOut = 0;
    };

    void _scheduleNextStep();
    void _runStep();
    qint64 _speedOver(qint64 SpeedSample::*bytes) const;

    Timings _timings;
    std::vector<std::shared_ptr<BandwidthCallback>> _callbacks;
    std::deque<SpeedSample> _samples;
    qint64 _totalBytesIn = 0;
    qint64 _totalBytesOut = 0;
    std::optional<DateTime> _startTime;
    bool _isRunning = false;
    QTimer* _updateTimer = nullptr;
};
