/*
 * Keeps running byte totals, samples them on a timer and tells listeners the speed between the
 * oldest and newest kept sample. Each step records a sample, trims the window, calls the listeners
 * and only then arms the timer again. Starting clears totals and samples together, because a total
 * restarted from zero against an old sample would give a negative speed.
 */
#include "services/tunnel/BandwidthMonitor.h"

#include "base/Clock.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

BandwidthMonitor* BandwidthMonitor::_instance = nullptr;

BandwidthMonitor& BandwidthMonitor::instance()
{
    if (!_instance)
        _instance = new BandwidthMonitor();
    return *_instance;
}

void BandwidthMonitor::start()
{
    if (_isRunning)
        return;
    _isRunning = true;
    _startTime = Clock::current().now();
    _totalBytesIn = 0;
    _totalBytesOut = 0;
    _samples.clear();
    _scheduleNextStep();
}

void BandwidthMonitor::stop()
{
    if (!_isRunning)
        return;
    _isRunning = false;
    if (_updateTimer) {
        _updateTimer->stop();
        // Deleted later because a listener may call stop from within this timer's own timeout
        // signal. The pointer is cleared so that the next start builds a new timer.
        _updateTimer->deleteLater();
        _updateTimer = nullptr;
    }
}

// Counts even while the meter is stopped, but the next start discards those bytes.
void BandwidthMonitor::addTraffic(qint64 bytes, bool isDownload)
{
    if (isDownload)
        _totalBytesIn += bytes;
    else
        _totalBytesOut += bytes;
}

void BandwidthMonitor::addCallback(std::shared_ptr<BandwidthCallback> callback)
{
    if (!callback || std::find(_callbacks.begin(), _callbacks.end(), callback) != _callbacks.end())
        return;
    _callbacks.push_back(std::move(callback));
}

void BandwidthMonitor::dispose()
{
    stop();
    _callbacks.clear();
}

// A one-shot chain rather than a periodic timer: a step never overlaps the next.
void BandwidthMonitor::_scheduleNextStep()
{
    if (!_updateTimer) {
        _updateTimer = new QTimer(this);
        _updateTimer->setSingleShot(true);
        connect(_updateTimer, &QTimer::timeout, this, &BandwidthMonitor::_runStep);
    }
    // The interval is read anew at each step, so changed timings apply from the next one.
    _updateTimer->start(_timings.sampleInterval);
}

void BandwidthMonitor::_runStep()
{
    if (!_isRunning)
        return;
    _samples.push_back({Clock::current().now(), _totalBytesIn, _totalBytesOut});
    while (_samples.size() > size_t(maxSamples))
        _samples.pop_front();

    const BandwidthStats stats{_speedOver(&SpeedSample::bytesIn), _speedOver(&SpeedSample::bytesOut)};
    // Walked over a copy: a listener may register another or dispose the meter.
    const auto callbacks = _callbacks;
    // The copy also shares ownership: after a dispose in mid-walk the remaining listeners stay
    // alive and still get this sample.
    for (const auto& callback : callbacks)
        callback->onBandwidthUpdate(stats);

    if (_isRunning)
        _scheduleNextStep();
}

// The member pointer picks the direction. Totals of 1000, 3000 and 9000 bytes taken 2000 ms apart
// give (9000 - 1000) * 1000 / 4000 = 2000 bytes per second.
qint64 BandwidthMonitor::_speedOver(qint64 SpeedSample::*bytes) const
{
    if (_samples.size() < 2)
        return 0;
    const SpeedSample& first = _samples.front();
    const SpeedSample& last = _samples.back();
    const qint64 elapsedMs = first.timestamp.millisecondsTo(last.timestamp);
    if (elapsedMs <= 0)
        return 0;
    return (last.*bytes - first.*bytes) * 1000 / elapsedMs;
}

QString BandwidthMonitor::formatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    static const char units[] = "KMGTPE";
    int index = int(std::floor(std::log(double(bytes)) / std::log(1024.0)));
    // The logarithm's rounding may land just below or above a power of 1024; the unit is
    // decided on the integers.
    auto power = [](int i) {
        qint64 value = 1;
        for (int k = 0; k < i; ++k)
            value *= 1024;
        return value;
    };
    // The largest qint64 lies below 1024 to the 7th, so six units suffice and power(6) still fits.
    index = std::clamp(index, 1, 6);
    while (index > 1 && bytes < power(index))
        --index;
    // If the logarithm of 1048576 comes out just under 2, index is 1; 1048576 / 1024 = 1024
    // reaches power(1), so index becomes 2 and the text "1.0 MB".
    while (index < 6 && bytes / 1024 >= power(index))
        ++index;
    const double value = double(bytes) / double(power(index));
    return QString::number(value, 'f', 1) + QLatin1Char(' ') + QLatin1Char(units[index - 1]) + QLatin1Char('B');
}

QString BandwidthMonitor::formatSpeed(qint64 bytesPerSecond)
{
    return formatBytes(bytesPerSecond) + QStringLiteral("/s");
}
