/*
 * Checks the traffic meter, a single shared instance that samples its byte totals on a timer and
 * reports speeds to its listeners. The timer really runs, every 2 ms, but the time used for the
 * speeds comes from a manual clock that moves only when a test moves it. Most control therefore
 * sits in the listener: a sample arrives, the listener moves the clock and adds traffic, and the
 * next sample shows the result. Since the meter outlives each slot, it is disposed after every
 * one, which removes its listeners.
 */
#include "services/tunnel/BandwidthMonitor.h"
#include "support/LoopWaits.h"
#include "support/ManualClock.h"
#include "support/TestRegistry.h"

#include <QTest>
#include <functional>
#include <limits>

namespace {
// Records every sample; an optional step runs inside the callback, before the meter
// schedules its next step, so a test can move the clock and feed traffic between samples.
class RecordingCallback : public BandwidthCallback
{
public:
    std::vector<BandwidthStats> samples;
    // Left empty by tests that only count samples; calling an empty std::function would throw,
    // hence the check before the call.
    std::function<void()> afterSample;

    void onBandwidthUpdate(const BandwidthStats& stats) override
    {
        // Stored before the step runs, so the step can take samples.size() - 1 as the index of the
        // current sample.
        samples.push_back(stats);
        if (afterSample)
            afterSample();
    }
};
} // namespace

// The traffic meter: the sampling window, speeds on a wall clock that can stand still or go
// back, listeners, restarts and the byte and speed texts.
class BandwidthMonitorTest : public QObject
{
    Q_OBJECT

    ManualClock _clock;
    // The same instance in all slots, so whatever one leaves running or registered would be seen
    // by the next.
    BandwidthMonitor& monitor() { return BandwidthMonitor::instance(); }

private slots:
    void initTestCase()
    {
        // The clock is a member of this object, so cleanupTestCase has to uninstall it before the
        // object goes away.
        Clock::install(&_clock);
        monitor().setTimings({.sampleInterval = Millis(2)});
    }

    void cleanupTestCase() { Clock::install(nullptr); }

    // Runs after a failed slot too, so a listener whose test ended early is not called in the next
    // one.
    void cleanup() { monitor().dispose(); }

    // The slots run at 2 ms, so the default of two seconds is checked on a fresh Timings.
    void defaultTimingsArePinned() { QCOMPARE(BandwidthMonitor::Timings{}.sampleInterval, Millis(2000)); }

    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("below a KiB") << qint64(1023) << "1023 B";
        QTest::newRow("negative") << qint64(-5) << "-5 B";
        QTest::newRow("one KiB") << qint64(1024) << "1.0 KB";
        QTest::newRow("one and a half KiB") << qint64(1536) << "1.5 KB";
        // The unit is chosen before rounding: 1048575 is still below a MiB, and 1023.999 then
        // rounds to 1024.0 KB rather than 1.0 MB.
        QTest::newRow("one byte below a MiB") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("one MiB") << qint64(1048576) << "1.0 MB";
        QTest::newRow("five GiB") << qint64(5368709120) << "5.0 GB";
        QTest::newRow("one TiB") << qint64(1099511627776) << "1.0 TB";
        // The top of the range, 2^63 - 1, must find a unit and not overflow: 2^63 / 2^60 = 8.
        QTest::newRow("largest count") << std::numeric_limits<qint64>::max() << "8.0 EB";
    }

    void formatBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(BandwidthMonitor::formatBytes(bytes), text);
        QCOMPARE(BandwidthMonitor::formatSpeed(bytes), text + "/s");
    }

    void statsFormatTheirSpeeds()
    {
        // The first value is the download speed, the second the upload speed.
        const BandwidthStats stats{1536, 0};
        QCOMPARE(stats.formattedSpeedIn(), QStringLiteral("1.5 KB/s"));
        QCOMPARE(stats.formattedSpeedOut(), QStringLiteral("0 B/s"));
    }

    // Samples 2 s apart with 2 MB, then 6 MB, then nothing downloaded: the first step has one
    // sample, the second averages one interval, later ones the last two intervals.
    void speedsAverageTheKeptSamples()
    {
        auto callback = std::make_shared<RecordingCallback>();
        const std::vector<qint64> downloads{2000000, 6000000, 0, 0};
        // Sample 0 has nothing before it and gives 0. Then 2 MB in 2 s gives 1 MB/s, 8 MB in 4 s
        // gives 2 MB/s, and once the first interval drops out, 6 MB in 4 s gives 1.5 MB/s. The
        // last two intervals are empty and give 0.
        callback->afterSample = [this, callback, downloads] {
            const size_t step = callback->samples.size() - 1;
            _clock.advanceMilliseconds(2000);
            // After the four entries the clock still moves on but no traffic is added, so samples
            // past the fifth do no harm.
            if (step < downloads.size()) {
                monitor().addTraffic(downloads[step], true);
                // Uploads are a quarter of the downloads, so a mix-up of the two directions would
                // show in the speeds.
                monitor().addTraffic(downloads[step] / 4, false);
            }
        };
        monitor().addCallback(callback);
        monitor().start();
        // Waits while the event loop runs, which the meter's timer needs. More than five samples
        // may have come by then; the loop below reads the first five.
        QTRY_VERIFY(callback->samples.size() >= 5);
        monitor().stop();

        const std::vector<qint64> expectedIn{0, 1000000, 2000000, 1500000, 0};
        for (size_t i = 0; i < expectedIn.size(); ++i) {
            QCOMPARE(callback->samples[i].speedIn, expectedIn[i]);
            QCOMPARE(callback->samples[i].speedOut, expectedIn[i] / 4);
        }
    }

    void aClockThatStandsStillOrGoesBackGivesNoSpeed_data()
    {
        QTest::addColumn<qint64>("stepMicroseconds");
        // At 300 microseconds a step, the third sample is 600 microseconds after the first, still
        // less than a millisecond.
        QTest::newRow("within one millisecond") << qint64(300);
        QTest::newRow("standing still") << qint64(0);
        QTest::newRow("set back a minute") << qint64(-60000000);
    }

    void aClockThatStandsStillOrGoesBackGivesNoSpeed()
    {
        QFETCH(qint64, stepMicroseconds);
        auto callback = std::make_shared<RecordingCallback>();
        callback->afterSample = [this, stepMicroseconds] {
            _clock.advanceMicroseconds(stepMicroseconds);
            // Traffic is added at each step, so a 0 in the result comes from the clock and not
            // from a lack of bytes.
            monitor().addTraffic(5000000, true);
        };
        monitor().addCallback(callback);
        monitor().start();
        QTRY_VERIFY(callback->samples.size() >= 3);
        monitor().stop();
        // Later samples are left out: with steps of 300 microseconds they may reach a full
        // millisecond and then have a speed.
        for (size_t i = 0; i < 3; ++i)
            QCOMPARE(callback->samples[i].speedIn, qint64(0));
    }

    void eachListenerObjectIsToldOncePerStep()
    {
        auto first = std::make_shared<RecordingCallback>();
        auto second = std::make_shared<RecordingCallback>();
        monitor().addCallback(first);
        // The same object a second time must not count twice, or it would be told twice per step.
        monitor().addCallback(first);
        monitor().addCallback(second);
        QCOMPARE(monitor().callbackCount(), size_t(2));

        // A listener that registers another during the walk: the newcomer hears the next step.
        auto late = std::make_shared<RecordingCallback>();
        second->afterSample = [this, second, late] {
            // Registers in the first step only. The newcomer misses exactly that one, which is why
            // its count is one less at the end.
            if (second->samples.size() == 1)
                monitor().addCallback(late);
        };
        monitor().start();
        QTRY_VERIFY(first->samples.size() >= 3);
        monitor().stop();
        QCOMPARE(first->samples.size(), second->samples.size());
        QCOMPARE(late->samples.size(), second->samples.size() - 1);
    }

    void aRestartStartsFromZeroAndKeepsTheListeners()
    {
        auto callback = std::make_shared<RecordingCallback>();
        monitor().addCallback(callback);
        monitor().start();
        monitor().addTraffic(700, true);
        monitor().addTraffic(300, false);
        monitor().stop();
        QCOMPARE(monitor().totalBytesIn(), qint64(700)); // a stop keeps the totals
        QCOMPARE(monitor().totalBytesOut(), qint64(300));
        monitor().start();
        monitor().start(); // running: no second reset
        QCOMPARE(monitor().totalBytesIn(), qint64(0));
        QCOMPARE(monitor().totalBytesOut(), qint64(0));
        // The listener was added before the first start and is not added again, so a sample here
        // shows that it survived the restart.
        QTRY_VERIFY(!callback->samples.empty());
        QCOMPARE(monitor().callbackCount(), size_t(1));

        // Ends the run like a stop, but drops the listeners as well.
        monitor().dispose();
        QVERIFY(!monitor().isRunning());
        QCOMPARE(monitor().callbackCount(), size_t(0));
    }

    void aStoppedMeterSamplesNoMore()
    {
        auto callback = std::make_shared<RecordingCallback>();
        // Stops the meter from inside its own callback, when the next step is not yet scheduled;
        // the stop must keep it from being scheduled afterwards.
        callback->afterSample = [this] { monitor().stop(); };
        monitor().addCallback(callback);
        monitor().start();
        QTRY_COMPARE(callback->samples.size(), size_t(1));
        // Gives a wrongly scheduled step three intervals, 6 ms, to show itself; without this wait
        // the count below would prove nothing.
        QVERIFY(LoopWaits::timersDueWithinFired(monitor().timings().sampleInterval * 3));
        QCOMPARE(callback->samples.size(), size_t(1));
    }
};

QV_REGISTER_TEST(BandwidthMonitorTest)
#include "BandwidthMonitorTest.moc"
