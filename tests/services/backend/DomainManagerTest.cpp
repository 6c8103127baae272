/*
 * Runs DomainManager against a fake backend with several origins, a manual clock and a preference
 * store in a file. A test first seeds the store and the fake's answers and then builds the
 * manager, since newManager() also runs its _init(). The result is read from three places: the
 * requests the backend recorded, the stored preferences and the captured console lines. Platform,
 * backend and clock serve the whole class, while init() resets the backend and opens a new store
 * before each test row.
 */
#include "platform/PlatformContext.h"
#include "services/backend/DomainManager.h"
#include "storage/PreferenceStore.h"
#include "support/ConsoleCapture.h"
#include "support/backend/FakeBackend.h"
#include "support/ManualClock.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QTest>

namespace {
using Answer = FakeBackend::Answer;
const QString healthPath = FakeBackend::admin("/api/health");
} // namespace

// Q_OBJECT in a .cpp file is why the .moc file is included at the end; through it Qt Test finds
// the private slots and runs them as tests.
class DomainManagerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    std::unique_ptr<FakeBackend> _backend;
    // Handed to the platform in initTestCase(). Nothing in this class moves it, so a stored check
    // time can be compared with nowMilliseconds() to the millisecond.
    std::shared_ptr<ManualClock> _clock = std::make_shared<ManualClock>();
    std::unique_ptr<PreferenceStore> _prefs;
    // Goes into the store's file name, prefs-1.json, prefs-2.json and so on, so no row reads what
    // an earlier one saved.
    int _storeNumber = 0;

    // Room for a probe that succeeds on a loaded machine; a short bound where one is waited for.
    std::unique_ptr<DomainManager> newManager(Millis probeTimeout = 5000ms)
    {
        // The manager gets a plain pointer to the store. Its tests keep the manager in a local
        // variable, which is gone before init() replaces _prefs.
        auto manager = std::make_unique<DomainManager>(_prefs.get(), DomainManager::Timings{probeTimeout});
        runTask(manager->_init());
        return manager;
    }

    QString origin(int i) const { return _backend->origin(i); }
    QList<FakeBackend::Request> probes() const { return _backend->requestsTo(healthPath); }

private slots:
    void initTestCase()
    {
        TestPlatform::Options options;
        options.clock = _clock;
        _platform = TestPlatform::install(options);
        _backend = std::make_unique<FakeBackend>();
        // Needs the platform installed above, because the backend is put into whatever context is
        // current at this moment.
        _backend->installInto(PlatformContext::current());
    }

    void init()
    {
        _backend->reset();
        _prefs = std::make_unique<PreferenceStore>(
            QString("%1/prefs-%2.json").arg(_platform->root()).arg(++_storeNumber));
    }

    void defaultTimingsArePinned()
    {
        QCOMPARE(DomainManager::Timings().probeTimeout, 5000ms);
        // 24 x 60 x 60 x 1000 ms, the same period the rows of
        // theProbePeriodIsTwentyFourHours_data() lie around.
        QCOMPARE(DomainManager::recheckPeriodMs, qint64(86'400'000));
    }

    void firstStartProbesAndStoresTheDomainWithItsTime()
    {
        auto manager = newManager();
        QCOMPARE(runTask(manager->getCurrentDomain()), origin(0)); // the fake answers 404: reachable
        QCOMPARE(_prefs->getString("current_api_domain"), std::optional<QString>(origin(0)));
        QCOMPARE(_prefs->getInt("domain_last_check"), std::optional<qint64>(_clock->nowMilliseconds()));

        const auto sent = probes();
        // One request is enough: origin(0) answers, so the other origins are not asked.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).method, "HEAD");
        QVERIFY(!sent.at(0).hasHeader("Authorization"));
        QVERIFY(sent.at(0).header("User-Agent") != "Quorvia/1.0.152");
    }

    void theProbePeriodIsTwentyFourHours_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("probed");
        // A check is due only when its age is greater than the period, so an age equal to it still
        // uses the stored domain.
        QTest::newRow("exactly 24 h") << qint64(86'400'000) << false;
        QTest::newRow("24 h and 1 ms") << qint64(86'400'001) << true;
        // A negative age puts the stored check one hour in the future, which does not count as
        // expired.
        QTest::newRow("clock set back") << qint64(-3'600'000) << false;
    }

    void theProbePeriodIsTwentyFourHours()
    {
        QFETCH(qint64, age);
        QFETCH(bool, probed);
        // Stored as origin(1) so that the result tells the two paths apart: a probe starts at
        // origin(0) and finds it reachable, while the stored domain comes back as origin(1).
        _prefs->setString("current_api_domain", origin(1));
        _prefs->setInt("domain_last_check", _clock->nowMilliseconds() - age);
        auto manager = newManager();
        const QString domain = runTask(manager->getCurrentDomain());
        QCOMPARE(probes().isEmpty(), !probed);
        QCOMPARE(domain, probed ? origin(0) : origin(1));
    }

    void reachableStatuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("reachable");
        QTest::newRow("200") << 200 << true;
        // A 4xx answer counts as reachable, since a server did respond; a server error or a
        // redirect does not.
        QTest::newRow("401") << 401 << true;
        QTest::newRow("404") << 404 << true;
        QTest::newRow("500") << 500 << false;
        QTest::newRow("503") << 503 << false;
        QTest::newRow("302") << 302 << false;
    }

    void reachableStatuses()
    {
        QFETCH(int, status);
        QFETCH(bool, reachable);
        _backend->setAnswer(healthPath, Answer::raw(status, "", "text/plain"));
        auto manager = newManager();
        ConsoleCapture console(false);
        QCOMPARE(runTask(manager->testDomainConnectivity(origin(0))), reachable);
        // The failure line carries the status, for example "FAILED (503)".
        const QString verdict = reachable ? QString("OK") : QString("FAILED (%1)").arg(status);
        QVERIFY(console.contains("[DomainManager] Domain " + origin(0) + " test: " + verdict));
    }

    void theFirstReachableDomainInListOrderWins()
    {
        // 500 rules out origin(0), 401 accepts origin(1), and the search ends there. The stored
        // origin(2) gets no precedence and not a single request.
        _backend->setAnswer(healthPath, Answer::raw(500, "", "text/plain"), 0);
        _backend->setAnswer(healthPath, Answer::raw(401, "", "text/plain"), 1);
        _prefs->setString("current_api_domain", origin(2));
        auto manager = newManager();
        QCOMPARE(runTask(manager->detectGFWBlocking()), origin(1));
        QCOMPARE(manager->currentDomain(), origin(1));
        QCOMPARE(_prefs->getString("current_api_domain"), std::optional<QString>(origin(1)));
        QCOMPARE(_backend->requestCount(2), 0);
    }

    void nothingIsStoredWhenNoDomainAnswers()
    {
        _backend->setMode(0, FakeBackend::Mode::refusing);
        // A stalled connection ends only by the probe's own timeout, hence the 400 ms given to
        // newManager() below in place of 5 s.
        _backend->setMode(1, FakeBackend::Mode::stalling);
        _backend->setMode(2, FakeBackend::Mode::untrustedCertificate);
        _prefs->setString("current_api_domain", origin(2));
        auto manager = newManager(400ms);
        {
            ConsoleCapture console(false);
            QCOMPARE(runTask(manager->getCurrentDomain()), origin(2));
            QVERIFY(console.contains("[DomainManager] No domain working, using cached or primary"));
            // One failure line for each of the three domains, whichever way it failed.
            QCOMPARE(console.lines().filter(" test failed: ").size(), 3);
        }
        // With no check time written, the failed round does not count as a check, so the call
        // below probes again instead of waiting a day.
        QVERIFY(!_prefs->contains("domain_last_check"));
        // The next call probes again.
        ConsoleCapture console(false);
        runTask(manager->getCurrentDomain());
        QVERIFY(console.contains("[DomainManager] Cache expired, running detection"));
    }

    void aStoredDomainOutsideTheServiceDomainsIsIgnored()
    {
        _prefs->setString("current_api_domain", "https://collector.example.net");
        // A current check time rules out expiry as the cause: the stored address is dropped only
        // for not being one of the service's domains.
        _prefs->setInt("domain_last_check", _clock->nowMilliseconds());
        auto manager = newManager();
        QCOMPARE(runTask(manager->getCurrentDomain()), origin(0));
    }

    void aFailedSaveIsReported()
    {
        // A file where the store's folder should be: nothing can be written below it.
        QFile blocker(_platform->root() + "/blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        PreferenceStore unwritable(blocker.fileName() + "/prefs.json");
        // Built by hand because newManager() takes the store in _prefs, which can be written.
        auto manager = std::make_unique<DomainManager>(&unwritable, DomainManager::Timings{5000ms});
        runTask(manager->_init());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(manager->setCurrentDomain(origin(1))));
        // The error concerns saving only; the manager has already switched to the new domain in
        // memory.
        QCOMPARE(manager->currentDomain(), origin(1));
    }
};

QV_REGISTER_TEST(DomainManagerTest)
#include "DomainManagerTest.moc"
