/*
 * Drives the shared upload service through its cycle of arming, waiting, building a report,
 * uploading it and deleting it, against a fake backend and with shortened delays. A test calls
 * initialize first, arms the service through the start-up or the connect hook, then waits for
 * uploadFinished. The build step is replaced by a stub that stamps each run on a clock, so delays
 * are measured at the moment a report is built; the last test puts the real collector in its
 * place. The service is one instance for all tests, so init sets its store, timings and steps
 * again and cleanup disposes it.
 */
#include "platform/PlatformContext.h"
#include "services/diagnostics/AutoLogUploadService.h"
#include "services/diagnostics/LogCollector.h"
#include "storage/PreferenceStore.h"
#include "support/ConsoleCapture.h"
#include "support/FakeConnectionEngine.h"
#include "support/FakeTunnelService.h"
#include "support/LoopWaits.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/backend/FakeBackend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

Q_DECLARE_METATYPE(FakeBackend::Answer)

using Answer = FakeBackend::Answer;

namespace {
const QString token = QStringLiteral("tok-Secret-7f3a91");
const QString email = QStringLiteral("ann@example.org");
} // namespace

class AutoLogUploadServiceTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestPlatform> _platform;
    std::unique_ptr<FakeBackend> _backend;
    // The service is handed only the raw pointer, so a new store must be passed to
    // setPreferenceStore before the service is used again.
    std::unique_ptr<PreferenceStore> _preferences;
    QElapsedTimer _clock;
    // One entry for each run of the build step, so the size also tells how many reports a test
    // caused.
    QList<qint64> _reportsBuiltAt; // milliseconds on _clock
    QString _preferencesPath;

    AutoLogUploadService& service() { return AutoLogUploadService::instance(); }

    QString reportPath() const { return QDir(_platform->paths().temporaryDir()).filePath("report.txt"); }

    // A report step that writes a small file and notes when it ran.
    void useSmallReports()
    {
        service().setReportSteps(
            [this](QString) -> QCoro::Task<std::optional<QString>> {
                // Stamped before the file is opened, so a build that fails to write is counted as
                // well.
                _reportsBuiltAt << _clock.elapsed();
                QFile file(reportPath());
                if (!file.open(QIODevice::WriteOnly))
                    co_return std::nullopt;
                file.write("report\n");
                co_return reportPath();
            },
            [](QString path) { return LogCollector::deleteLogFile(std::move(path)); });
    }

    // The count is checked first because QSignalSpy::wait only notices signals emitted while it
    // waits; an upload that already finished would otherwise cost the full five seconds and fail.
    bool waitForUpload(QSignalSpy& finished)
    {
        return finished.count() > 0 || finished.wait(5000);
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        _backend = std::make_unique<FakeBackend>();
        _backend->installInto(PlatformContext::current());
        QDir().mkpath(_platform->paths().temporaryDir());
        _preferencesPath = _platform->root() + "/prefs.json";
    }

    void init()
    {
        _backend->reset();
        _backend->setAnswer("/upload/", Answer::json(Json{{"success", true}}), 0);
        // Without the old file the new store holds no saved choice, which is the state of a fresh
        // install.
        QFile::remove(_preferencesPath);
        _preferences = std::make_unique<PreferenceStore>(_preferencesPath);
        service().setPreferenceStore(_preferences.get());
        // Start-up waits 150 ms and connect 300 ms. The two differ so that a test can tell which
        // arming led to the upload.
        service().setTimings({150ms, 300ms});
        useSmallReports();
        _reportsBuiltAt.clear();
        _clock.start();
    }

    void cleanup()
    {
        // QTest runs cleanup after a failed test too, so an upload left armed by an early return
        // is dealt with here.
        service().dispose();
        QFile::remove(reportPath());
    }

    void timingDefaultsAreTheProductValues()
    {
        // A default-constructed value is checked, since init has already shortened the timings
        // held by the service.
        const AutoLogUploadService::Timings defaults;
        QCOMPARE(defaults.startupDelay, 30000ms);
        QCOMPARE(defaults.connectDelay, 60000ms);
    }

    void freshInstallUploadsOnceAfterStartup()
    {
        runTask(service().initialize(email, token));
        QVERIFY(service().isEnabled());
        // The spy is attached before arming, so no emission can slip past it.
        QSignalSpy finished(&service(), &AutoLogUploadService::uploadFinished);
        service().onAppStartup();
        QVERIFY(waitForUpload(finished));
        QCOMPARE(_reportsBuiltAt.size(), 1);
        // The clock started in init, before the arming, so this reading can only be longer than
        // the true wait; a value below the delay means the upload came early.
        QVERIFY(_reportsBuiltAt.first() >= service().timings().startupDelay.count());
        const auto sent = _backend->requestsTo("/upload/");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().header("Authorization"), "Bearer " + token.toUtf8());
        QVERIFY(sent.first().body.contains("report\n"));
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(!QFile::exists(reportPath()));
    }

    void laterArmingReplacesTheWaitingUpload_data()
    {
        QTest::addColumn<bool>("startupFirst");
        QTest::newRow("click after start-up") << true;
        QTest::newRow("second click") << false;
    }

    // In the first row start-up is due at about 150 ms and the click at 50 ms moves the build to
    // about 350 ms. Had the first timer survived, the build would come only 100 ms after the click
    // and miss the 300 ms bound. In the second row a surviving timer would leave about 250 ms.
    void laterArmingReplacesTheWaitingUpload()
    {
        QFETCH(bool, startupFirst);
        runTask(service().initialize(email, token));
        QSignalSpy finished(&service(), &AutoLogUploadService::uploadFinished);
        if (startupFirst)
            service().onAppStartup();
        else
            service().onConnectButtonClicked();
        // Stays -1 unless the delayed click really ran, which is checked before the difference is
        // used.
        qint64 lastClick = -1;
        // The click falls while the first upload still waits (a third of the shorter delay).
        QTimer::singleShot(50ms, &service(), [&] {
            lastClick = _clock.elapsed();
            service().onConnectButtonClicked();
        });
        QVERIFY(waitForUpload(finished));
        QVERIFY(lastClick >= 0);
        QCOMPARE(_reportsBuiltAt.size(), 1);
        QVERIFY2(_reportsBuiltAt.first() - lastClick >= service().timings().connectDelay.count(), qPrintable(QString::number(_reportsBuiltAt.first() - lastClick)));
        QVERIFY(!service().isArmed());
        QCOMPARE(_backend->requestsTo("/upload/").size(), 1);
    }

    void switchedOffWhileArmedUploadsNothingAndTheChoiceLasts()
    {
        runTask(service().initialize(email, token));
        service().onAppStartup();
        QVERIFY(service().isArmed());
        runTask(service().setEnabled(false));
        QVERIFY(!service().isArmed());
        // No signal reports an upload that does not happen, so the start-up delay has to pass
        // before the empty list proves anything.
        QVERIFY(LoopWaits::timersDueWithinFired(service().timings().startupDelay));
        QVERIFY(_reportsBuiltAt.isEmpty());

        // As after a restart: a store that reads the file afresh.
        _preferences = std::make_unique<PreferenceStore>(_preferencesPath);
        service().setPreferenceStore(_preferences.get());
        // Read through the new store, so the choice must have reached the file and not just the
        // memory of the service.
        QCOMPARE(_preferences->getBool("auto_log_upload_enabled"), std::optional<bool>(false));
        runTask(service().initialize(email, token));
        QVERIFY(!service().isEnabled());
        service().onAppStartup();
        service().onConnectButtonClicked();
        QVERIFY(!service().isArmed());
    }

    void switchingOnArmsNothing()
    {
        // Starting from a stored false makes the later switch a real change.
        _preferences->setBool("auto_log_upload_enabled", false);
        runTask(service().initialize(email, token));
        runTask(service().setEnabled(true));
        QVERIFY(!service().isArmed());
        QCOMPARE(PreferenceStore(_preferencesPath).getBool("auto_log_upload_enabled"), std::optional<bool>(true));
    }

    void answerDecidesWhetherTheReportStays_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("success") << Answer::json(Json{{"success", true}, {"message", "stored"}}) << true;
        QTest::newRow("refused") << Answer::json(Json{{"success", false}, {"message", "too big"}}) << false;
        // The text "true" is not the boolean true, so this answer counts as a failure and the
        // report stays on disk.
        QTest::newRow("success as text") << Answer::json(Json{{"success", "true"}}) << false;
        QTest::newRow("server error") << Answer::html(500) << false;
        QTest::newRow("dropped") << Answer::dropped() << false;
    }

    void answerDecidesWhetherTheReportStays()
    {
        QFETCH(Answer, answer);
        QFETCH(bool, deleted);
        _backend->setAnswer("/upload/", answer, 0);
        // Capture starts before initialize, whose own line is among those checked below.
        ConsoleCapture console(false);
        runTask(service().initialize(email, token));
        QSignalSpy finished(&service(), &AutoLogUploadService::uploadFinished);
        service().onAppStartup();
        QVERIFY(waitForUpload(finished));
        QCOMPARE(finished.first().first().toBool(), deleted);
        QCOMPARE(QFile::exists(reportPath()), !deleted);
        QVERIFY(console.contains("AutoLogUpload: Initialized (enabled: true, user: ann@example.org)"));
        QVERIFY(console.contains("AutoLogUpload: Uploading log..."));
        QCOMPARE(console.contains("AutoLogUpload: Upload success"), deleted);
        QVERIFY2(!console.text().contains(token), qPrintable(console.text()));
    }

    void uploadedFileIsTheDiagnosticReport()
    {
        FakeTunnelService tunnel;
        FakeConnectionEngine engine;
        DiagnosticSources sources;
        sources.tunnel = &tunnel;
        sources.engine = &engine;
        sources.routingMode = [] { return QStringLiteral("smart"); };
        sources.endpoints.speedTestUrl = _backend->origin(1) + "/__down";
        LogCollector::setSources(sources);
        service().setReportSteps([](QString address) { return LogCollector::collectLogs(std::move(address)); },
                                 [](QString path) { return LogCollector::deleteLogFile(std::move(path)); });
        // Without a token the upload still goes out, but carries no Authorization header.
        runTask(service().initialize(email, std::nullopt));
        QSignalSpy finished(&service(), &AutoLogUploadService::uploadFinished);
        service().onConnectButtonClicked();
        QVERIFY(waitForUpload(finished));
        QCOMPARE(finished.first().first().toBool(), true);
        const auto sent = _backend->requestsTo("/upload/");
        QCOMPARE(sent.size(), 1);
        QVERIFY(!sent.first().hasHeader("Authorization"));
        QVERIFY(sent.first().body.contains("filename=\"log_win_"));
        QVERIFY(sent.first().body.contains("=== Quorvia App Log ===\nDate: "));
        QVERIFY(sent.first().body.contains("Email: ann@example.org"));
        // The real collector picks the file name itself, so the folder is searched by pattern to
        // show that the delete step removed the report.
        QVERIFY(QDir(_platform->paths().temporaryDir()).entryList({"log_win_*"}, QDir::Files).isEmpty());
    }
};

QV_REGISTER_TEST(AutoLogUploadServiceTest)
#include "AutoLogUploadServiceTest.moc"
