/*
 * Sends counted traffic through the store to a fake backend and checks what arrives there and what
 * stays pending. Bytes added by updateDataUsage() during a session join the pending total; the
 * report timer or forceSyncUsage() then sends one chunk, and a successful answer takes that chunk
 * off the total. Failures leave the bytes pending, and some of them lead to one retry. The store
 * is shared by all the tests, so cleanup() stops the session and drains the pending bytes before
 * the next test starts. The grace period follows the fixture's clock, while timers, answer delays
 * and the report's bound run in real time.
 */
#include "services/account/UserServiceFixture.h"
#include "base/Async.h"
#include "support/ConsoleCapture.h"
#include "support/LoopWaits.h"
#include "support/TestBounds.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

// Lets an Answer be a column of a data table, since QTest passes column values through the Qt
// meta-type system.
Q_DECLARE_METATYPE(FakeBackend::Answer)

namespace {
using Answer = FakeBackend::Answer;

const QString usagePath = QString::fromLatin1(UserServiceFixture::usagePath);

qint64 bytesOf(const FakeBackend::Request& request)
{
    // The body is form-encoded. A report without the field reads as 0, so comparing with the
    // expected size also catches a missing one.
    return QUrlQuery(QString::fromLatin1(request.body)).queryItemValue("bytes_used").toLongLong();
}

// Two requests with the same value are the same report sent again; a different value marks a new
// report.
QByteArray reportId(const FakeBackend::Request& request)
{
    return request.header("Idempotency-Key");
}
} // namespace

// The account store's usage reports against the fake backend: chunks, the grace period,
// the token, single flight, the one retry, server-side throttling and the report's bound.
class UserServiceUsageReportTest : public QObject
{
    Q_OBJECT

    UserServiceFixture _fixture;
    // The object that init() signs in. Tests change its plan, limits and throttling in place, and
    // the store works with those changes.
    std::shared_ptr<User> _user;

    UserService& service() { return UserServiceFixture::service(); }
    // A snapshot in order of arrival. It does not grow, so tests call this again after each wait.
    QList<FakeBackend::Request> reports() const { return _fixture.backend->requestsTo(usagePath); }

    // Periodic reports off unless a test asks for them.
    static UserService::Timings timings(Millis period = Millis(3600000))
    {
        UserService::Timings t = UserServiceFixture::quickTimings();
        t.usageSyncBase = period;
        return t;
    }

    // A running session on a tunnel that has been up past the grace period.
    void startTunnel(std::optional<QString> token = QString("tok"))
    {
        service().startSession(token, false);
        service().markConnectionEstablished();
        // Moves the clock by exactly the grace period, the first moment at which timer reports are
        // allowed. Tests about the grace period itself set up their session by hand.
        _fixture.clock().advanceMilliseconds(UserService::connectionGraceMs);
    }

    // For the tests that wait for the report's bound; the others leave room for the answer.
    // A bound short enough for the tests to pass it, yet long enough for the first report to
    // reach the backend before it on a loaded machine: a report aborted on its way would never
    // be seen, and the test would count one where two were sent.
    static Millis reportBound() { return TestBounds::allow(Millis(400)); }

    void shortReportBound()
    {
        UserService::Timings t = timings();
        // Only the bound changes. Tests with an answer that is merely slow keep the normal one and
        // are not cut off.
        t.reportTimeout = reportBound();
        service().setTimings(t);
    }

    // How long the tests wait for the retry that follows the bound.
    static int retryWaitMs() { return int(reportBound().count()) + TestBounds::allowMs(5000); }

    // Waits for the report in flight. A test that expects a retry first waits for that report to
    // arrive and settles afterwards, because the retry starts only after a delay of its own.
    void settle()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!service().isSyncing(), TestBounds::allowMs(5000));
    }

private slots:
    void initTestCase()
    {
        _fixture.install();
        UserServiceFixture::initializeStore();
    }

    void init()
    {
        service().setTimings(timings());
        _fixture.backend->reset();
        _fixture.backend->setAnswer(usagePath, Answer::json({{"success", true}}));
        _user = UserServiceFixture::signIn(UserServiceFixture::intermediateUser());
        // The tests compare exact totals and count the switch to throttled, so both have to start
        // from a known state.
        _user->speedThrottled = false;
        _user->monthlyDataUsed = 0;
    }

    void cleanup()
    {
        // A report still in flight has to finish under the answers of its own test before the
        // backend is changed.
        settle();
        // Handlers installed by the tests refer to local variables that no longer exist here, so
        // they have to be gone before stopSession() sends anything.
        _fixture.backend->reset();
        _fixture.backend->setAnswer(usagePath, Answer::json({{"success", true}}));
        service().stopSession(QString("tok")); // forces out what is left
        settle();
        // Each call sends one chunk at most, so a large remainder takes several. The chunk test
        // leaves 475712 bytes, which is two chunks; ten rounds are ample, and the bound keeps a
        // refused report from looping forever.
        for (int i = 0; i < 10 && service().pendingBytes() > 0; ++i)
            runTask(service().forceSyncUsage());
        // Bytes left here would be added to the first report of the next test and spoil its sizes.
        QCOMPARE(service().pendingBytes(), 0);
        service().setRandomSource(nullptr);
    }

    void reportsGoOutInChunks()
    {
        startTunnel();
        // Both directions count alike: 600000 + 400000 gives 1000000, for the month as well as for
        // the pending total.
        service().updateDataUsage(600000, 400000);
        QCOMPARE(_user->monthlyDataUsed, 1000000);
        QCOMPARE(service().pendingBytes(), 1000000);

        ConsoleCapture console(false);
        runTask(service().forceSyncUsage());
        QCOMPARE(reports().size(), 1);
        QCOMPARE(bytesOf(reports()[0]), 262144);
        // The first chunk leaves 737856 bytes and the second 475712. One forced call sends one
        // chunk and does not go on to the rest.
        QCOMPARE(service().pendingBytes(), 1000000 - 262144);
        QVERIFY(console.contains("[GFW_BATCH] Sync batched: sending 262144/1000000 bytes, 737856 pending for next cycle"));
        // Pins the whole body, including the order of the fields. The flag is 1 because the user
        // is on the intermediate plan and not throttled.
        QCOMPARE(reports()[0].body, QByteArray("user_id=42&bytes_used=262144&time_used_seconds=0&is_high_speed=1"));
        QCOMPARE(reports()[0].header("Authorization"), QByteArray("Bearer tok"));

        runTask(service().forceSyncUsage());
        QCOMPARE(reports().size(), 2);
        QCOMPARE(bytesOf(reports()[1]), 262144);
        QCOMPARE(service().pendingBytes(), 1000000 - 2 * 262144);
        // Each counted chunk is a report of its own.
        QVERIFY(!reportId(reports()[0]).isEmpty());
        QVERIFY(reportId(reports()[0]) != reportId(reports()[1]));
    }

    // Only an unthrottled intermediate user among these rows is reported as high speed. Free and
    // basic get 0 even without throttling.
    void theHighSpeedFlagFollowsPlanAndThrottling_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<bool>("throttled");
        QTest::addColumn<QByteArray>("flag");
        QTest::newRow("intermediate") << "intermediate" << false << QByteArray("1");
        QTest::newRow("intermediate throttled") << "intermediate" << true << QByteArray("0");
        QTest::newRow("free") << "Free" << false << QByteArray("0");
        QTest::newRow("basic") << "basic" << false << QByteArray("0");
    }

    void theHighSpeedFlagFollowsPlanAndThrottling()
    {
        QFETCH(QString, plan);
        QFETCH(bool, throttled);
        QFETCH(QByteArray, flag);
        _user->subscriptionPlan = plan;
        _user->speedThrottled = throttled;
        startTunnel();
        service().updateDataUsage(10, 0);
        runTask(service().forceSyncUsage());
        // value(0) gives an empty request if nothing arrived, so the comparison fails instead of
        // reading past the end of the list.
        QCOMPARE(QUrlQuery(QString::fromLatin1(reports().value(0).body)).queryItemValue("is_high_speed").toLatin1(), flag);
    }

    void theGracePeriodHoldsTimerReportsButNotForcedOnes()
    {
        // The short period makes the real timer fire soon, while the fixture's clock stays where
        // the test puts it. The grace period therefore cannot run out during the wait, and the log
        // gives exactly 5000 ms remaining.
        service().setTimings(timings(Millis(30)));
        service().startSession(QString("tok"), false);
        service().markConnectionEstablished();
        _fixture.clock().advanceMilliseconds(5000);

        ConsoleCapture console(false);
        service().updateDataUsage(500, 500);
        QTRY_VERIFY(console.contains("[GFW_GRACE] Sync deferred: grace period active (5000ms remaining)"));
        QVERIFY(reports().isEmpty());
        QCOMPARE(service().pendingBytes(), 1000);

        // A forced report goes out at once, with half of the grace period still to run.
        runTask(service().forceSyncUsage());
        QCOMPARE(reports().size(), 1);
        QCOMPARE(service().pendingBytes(), 0);
    }

    void withoutATokenTheBytesWait()
    {
        service().setTimings(timings(Millis(30)));
        // The grace period is over, so the missing token is the only thing that holds the report
        // back.
        startTunnel(QString(""));
        ConsoleCapture console(false);
        service().updateDataUsage(700, 0);
        QTRY_VERIFY(console.contains("[USAGE_SYNC_WINDOWS] ERROR: No auth token, pending=700"));
        QVERIFY(reports().isEmpty());
        QCOMPARE(service().pendingBytes(), 700);

        service().startSession(QString("tok"), false); // running: only the token is taken
        // Nothing is forced here: the running timer picks up the new token on a later period and
        // sends the 700 bytes that were kept.
        QTRY_COMPARE(reports().size(), 1);
        QCOMPARE(bytesOf(reports()[0]), 700);
        QTRY_COMPARE(service().pendingBytes(), 0);
    }

    void onlyOneReportIsInFlight()
    {
        // The delay keeps the first report open long enough for the second call to meet it.
        _fixture.backend->setAnswer(usagePath, Answer::json({{"success", true}}).after(Millis(150)));
        startTunnel();
        service().updateDataUsage(100, 0);
        ConsoleCapture console(false);
        // Not awaited, because runTask() would come back only after the first report had ended and
        // the two calls would never overlap.
        Async::fireAndForget(service().forceSyncUsage());
        QTRY_COMPARE(reports().size(), 1); // the first one is on the wire
        // Added only after the first report was seen at the backend, so its size is already fixed
        // at 100 and these 50 stay outside it.
        service().updateDataUsage(50, 0);
        runTask(service().forceSyncUsage());
        QVERIFY(console.contains("[UserService] Sync already in progress, skipping concurrent call"));
        settle();
        QCOMPARE(reports().size(), 1);
        QCOMPARE(bytesOf(reports()[0]), 100);
        QCOMPARE(service().pendingBytes(), 50); // dropped, not queued: left for a later report
    }

    // Whether a failure is transient is judged by its message, ignoring upper and lower case.
    // After a second failure all 900 bytes stay pending for a later report.
    void aTransientFailureIsRetriedOnce_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("secondSucceeds");
        QTest::addColumn<int>("expectedReports");
        QTest::addColumn<qint64>("leftPending");
        QTest::newRow("reset, then fine") << "Connection RESET by peer" << true << 2 << qint64(0);
        QTest::newRow("reset twice") << "connection reset" << false << 2 << qint64(900);
        QTest::newRow("socket") << "Socket closed early" << false << 2 << qint64(900);
        // The backend would accept a second report here, so a wrong retry would show as two
        // reports and nothing pending.
        QTest::newRow("not transient") << "Invalid user" << true << 1 << qint64(900);
    }

    void aTransientFailureIsRetriedOnce()
    {
        QFETCH(QString, message);
        QFETCH(bool, secondSucceeds);
        QFETCH(int, expectedReports);
        QFETCH(qint64, leftPending);
        int calls = 0;
        _fixture.backend->setHandler(usagePath, [&](const FakeBackend::Request&) {
            ++calls;
            // Only the second call can succeed; any other gets the message with status 500.
            if (calls == 2 && secondSucceeds)
                return Answer::json({{"success", true}});
            return Answer::json({{"message", JsonUtil::toStd(message)}}, 500);
        });
        startTunnel();
        service().updateDataUsage(900, 0);
        ConsoleCapture console(false);
        runTask(service().forceSyncUsage());
        QVERIFY(console.contains("[USAGE_SYNC_WINDOWS] FAILED: " + message));
        QTRY_COMPARE(reports().size(), expectedReports);
        settle();
        QTRY_COMPARE(service().pendingBytes(), leftPending);
        QCOMPARE(reports().size(), expectedReports); // never a third one
    }

    void aFailureWithoutAMessageIsNotRetried()
    {
        // A refusal without any text gives nothing to recognise as transient, so it is treated as
        // final and the bytes stay.
        _fixture.backend->setAnswer(usagePath, Answer::json({{"success", false}}));
        startTunnel();
        service().updateDataUsage(900, 0);
        ConsoleCapture console(false);
        runTask(service().forceSyncUsage());
        QVERIFY(console.contains("[UserService] Failed to sync usage: null"));
        QVERIFY(console.contains("[USAGE_SYNC_WINDOWS] FAILED: null"));
        settle();
        // A retry would have begun its sync (and been syncing or sending) by now.
        const UserService::Timings& t = service().timings();
        // Waits for timers covering the longest possible retry delay, so that the single report
        // counted below is not just a retry that has yet to start.
        QVERIFY(LoopWaits::timersDueWithinFired(t.retryDelayBase + t.retryDelaySpread));
        QVERIFY(!service().isSyncing());
        QCOMPARE(console.lines().filter("[USAGE_SYNC_WINDOWS] SENDING").size(), 1);
        QCOMPARE(reports().size(), 1);
        QCOMPARE(service().pendingBytes(), 900);
    }

    // Every random wait draws from its own range: 0..2,499 ms before a report, 0..400 ms
    // between chunks, 0..999 ms before the retry, 0..60 for the report period.
    void theRandomWaitsDrawFromTheirRanges()
    {
        UserService::Timings t = timings();
        const UserService::Timings defaults;
        // The quick timings may use other spreads. With the shipped ones each wait can be told
        // apart by the bound it asks for.
        t.reportDelaySpread = defaults.reportDelaySpread;
        t.interChunkDelaySpread = defaults.interChunkDelaySpread;
        t.retryDelaySpread = defaults.retryDelaySpread;
        service().setTimings(t);
        QList<quint32> bounds;
        service().setRandomSource([&](quint32 bound) {
            bounds.append(bound);
            // Drawing 0 adds nothing to the quick base delays, so the test stays short in spite of
            // the full spreads.
            return 0u;
        });
        int calls = 0;
        _fixture.backend->setHandler(usagePath, [&](const FakeBackend::Request&) {
            // The second report fails with a text that counts as transient, which brings the retry
            // and its wait into the sequence.
            return ++calls == 2 ? Answer::json({{"success", false}, {"message", "Network down"}})
                                : Answer::json({{"success", true}});
        });
        startTunnel();
        // One chunk of 262144 bytes and a rest of 37856. The first report leaves bytes behind and
        // so draws the inter-chunk wait; the second takes the whole rest and does not.
        service().updateDataUsage(300000, 0);
        runTask(service().forceSyncUsage()); // a batched report: report wait and inter-chunk wait
        runTask(service().forceSyncUsage()); // a transient failure: report wait and retry wait
        QTRY_COMPARE(reports().size(), 3);
        settle();
        // In order: 61 for the period when the timer starts, 2500 and 401 for the batched report,
        // 2500 and 1000 for the failed one and its retry wait, and 2500 again because the retry
        // also waits before it sends. Bounds are exclusive, so 401 stands for 0..400.
        QCOMPARE(bounds, (QList<quint32>{61, 2500, 401, 2500, 1000, 2500}));
    }

    // The answer may carry the flag inside its data object or beside the success field, and both
    // places must work.
    void theServerCanThrottleTheUser_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("in data") << QByteArray(R"({"success": true, "data": {"is_throttled": true}})");
        QTest::newRow("at the top") << QByteArray(R"({"success": true, "is_throttled": true})");
    }

    void theServerCanThrottleTheUser()
    {
        QFETCH(QByteArray, answer);
        _fixture.backend->setAnswer(usagePath, Answer::json(*JsonUtil::parse(answer)));
        startTunnel();
        QSignalSpy changed(&service(), &UserService::changed);
        service().updateDataUsage(10, 0);
        runTask(service().forceSyncUsage());
        QVERIFY(_user->speedThrottled);
        QCOMPARE(changed.count(), 1);

        // The backend repeats the flag in its second answer. The user is throttled already, so no
        // further change is signalled.
        service().updateDataUsage(10, 0);
        runTask(service().forceSyncUsage());
        QCOMPARE(changed.count(), 1); // once
        // The flag is saved too, so that a restart does not lift the throttling.
        QVERIFY(UserServiceFixture::preferences().getString("current_user").value_or("").contains("\"speed_throttled\":true"));
    }

    void aThrottledUserReportsEverySecondPeriod()
    {
        const QString skipLine = "[GFW] Throttled user: skipping this sync tick (reduces GFW detection risk)";
        _user->speedThrottled = true;
        service().setTimings(timings(Millis(60)));
        startTunnel();
        ConsoleCapture console(false);
        service().updateDataUsage(10, 0);
        QTRY_COMPARE(reports().size(), 1);
        // One copy is kept for the search, because both ends of the range and the iterator found
        // must belong to the same list.
        const QStringList lines = console.lines();
        const auto firstSend = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
            return line.startsWith("[USAGE_SYNC_WINDOWS] SENDING");
        });
        QCOMPARE(QStringList(lines.begin(), firstSend).count(skipLine), 1); // the first period was skipped
        // Two periods passed before the first report: one skipped, one used.
        QCOMPARE(QStringList(lines.begin(), firstSend).filter("Usage sync timer fired").size(), 2);

        _user->speedThrottled = false; // no longer throttled: every period reports
        // The timer runs on after the first report and may have skipped again by now, so the check
        // below compares with this count and not with 1.
        const qsizetype skipsSoFar = console.lines().count(skipLine);
        service().updateDataUsage(10, 0);
        QTRY_COMPARE(reports().size(), 2);
        service().updateDataUsage(10, 0);
        QTRY_COMPARE(reports().size(), 3);
        QCOMPARE(console.lines().count(skipLine), skipsSoFar);
    }

    void aReportPastItsBoundIsAbortedAndSentOnceMore()
    {
        shortReportBound();
        int calls = 0;
        _fixture.backend->setHandler(usagePath, [&](const FakeBackend::Request&) {
            ++calls;
            Answer answer = Answer::json({{"success", true}});
            // Only the first answer is late. The retry is answered at once and can finish within
            // the same bound.
            if (calls == 1)
                answer.after(reportBound() * 2); // past the bound
            return answer;
        });
        // Ties the connection below to this test: it ends with this object, and the counter that
        // the lambda refers to is not touched afterwards.
        QObject scope;
        int reportsDone = 0;
        connect(_fixture.backend.get(), &FakeBackend::requestDone, &scope,
                [&](const FakeBackend::Request& request) { reportsDone += request.path == usagePath; });
        startTunnel();
        service().updateDataUsage(4000, 0);
        ConsoleCapture console(false);
        runTask(service().forceSyncUsage());
        QVERIFY(console.contains("[USAGE_SYNC_WINDOWS] ERROR: timeout"));
        QTRY_COMPARE_WITH_TIMEOUT(reports().size(), 2, retryWaitMs());
        // The aborted report took nothing off the pending total, so the retry carries the full
        // 4000 bytes.
        QCOMPARE(bytesOf(reports()[1]), 4000);
        QCOMPARE(reportId(reports()[1]), reportId(reports()[0])); // a backend that ignores it sees two reports
        QTRY_COMPARE(service().pendingBytes(), 0);

        // Both connections have closed: the aborted request can no longer take its late answer.
        QTRY_COMPARE_WITH_TIMEOUT(reportsDone, 2, retryWaitMs() + int(reportBound().count()) * 2);
        // One response line means that only the retry's answer was processed. The late one, had it
        // been taken, would have logged a second.
        QCOMPARE(console.lines().filter("[ApiService] updateUsage response: 200").size(), 1);
        QCOMPARE(service().pendingBytes(), 0);
        QCOMPARE(reports().size(), 2);
    }

    // The backend counted the report but its answer came after our bound: the retry carries
    // the same id, and a backend that keeps the ids answers it without counting it again.
    void aReportAnsweredPastItsBoundIsCountedOnceByABackendThatKeepsIds()
    {
        shortReportBound();
        _fixture.backend->honourIdempotencyKeys();
        qint64 counted = 0;
        _fixture.backend->setHandler(usagePath, [&](const FakeBackend::Request& request) {
            // The sum is still 0 only while the first report is handled, so that one alone is
            // delayed.
            const bool first = counted == 0;
            counted += bytesOf(request);
            Answer answer = Answer::json({{"success", true}});
            if (first)
                answer.after(reportBound() * 3);
            return answer;
        });
        startTunnel();
        service().updateDataUsage(4000, 0);
        runTask(service().forceSyncUsage());
        QTRY_COMPARE_WITH_TIMEOUT(reports().size(), 2, retryWaitMs());
        QTRY_COMPARE(service().pendingBytes(), 0);
        settle();
        // Two requests of 4000 bytes arrived, but the second was answered from the kept id without
        // reaching the handler's sum, which would otherwise be 8000.
        QCOMPARE(counted, 4000);
        QVERIFY(reports()[1].replayed);
        QCOMPARE(reportId(reports()[1]), reportId(reports()[0]));
    }

    // Without an answer nobody knows whether the chunk counted, so it goes out again as it
    // was; an answer from the backend settles it, and the next report is a new one.
    void aChunkKeepsItsIdUntilTheBackendHasAnswered_data()
    {
        QTest::addColumn<Answer>("firstAnswer");
        QTest::addColumn<bool>("retried");
        QTest::addColumn<bool>("sameReport");
        QTest::newRow("no answer in time") << Answer::json({{"success", true}}).after(reportBound() * 3) << true << true;
        // A refusal is an answer, so the backend did not count the chunk. The retry may therefore
        // be a new report with a new id, although it follows automatically.
        QTest::newRow("refused, transient text")
            << Answer::json({{"message", "connection reset"}}, 502) << true << false;
        QTest::newRow("refused") << Answer::json({{"message", "Invalid user"}}, 400) << false << false;
    }

    void aChunkKeepsItsIdUntilTheBackendHasAnswered()
    {
        QFETCH(Answer, firstAnswer);
        QFETCH(bool, retried);
        QFETCH(bool, sameReport);
        // Only the row with a late answer needs the short bound. The refusals are immediate and
        // keep the normal one.
        if (firstAnswer.delay.count() > 0)
            shortReportBound();
        int calls = 0;
        _fixture.backend->setHandler(usagePath, [&](const FakeBackend::Request&) {
            return ++calls == 1 ? firstAnswer : Answer::json({{"success", true}});
        });
        startTunnel();
        service().updateDataUsage(900, 0);
        runTask(service().forceSyncUsage());
        QCOMPARE(service().pendingBytes(), 900);
        // These bytes tell the two cases apart: a repeated report stays at its old 900 bytes, a
        // new one takes in everything pending and has 1000.
        service().updateDataUsage(100, 0); // arrives before the next report
        // A refusal that is not transient brings no retry, so the test has to ask for the second
        // report itself.
        if (!retried)
            runTask(service().forceSyncUsage());
        QTRY_COMPARE_WITH_TIMEOUT(reports().size(), 2, retryWaitMs());
        settle();
        QCOMPARE(reportId(reports()[1]) == reportId(reports()[0]), sameReport);
        QCOMPARE(bytesOf(reports()[1]), sameReport ? 900 : 1000);
        // After a repeated chunk of 900 the later 100 bytes still wait for a report of their own;
        // after a new report of 1000 nothing is left.
        QCOMPARE(service().pendingBytes(), sameReport ? 100 : 0);
    }

    // No session is started here, so the traffic is dropped: it reaches neither the month's total
    // nor the pending bytes, and no timer is started for it.
    void onlyCountedWhileTheSessionRuns()
    {
        service().updateDataUsage(1000, 1000);
        QCOMPARE(_user->monthlyDataUsed, 0);
        QCOMPARE(service().pendingBytes(), 0);
        QVERIFY(!service().isUsageSyncTimerActive());
    }

    void reachingTheMonthlyLimitThrottlesOnce()
    {
        _user->monthlyDataLimit = 1500;
        startTunnel();
        QSignalSpy changed(&service(), &UserService::changed);
        service().updateDataUsage(1000, 0);
        QVERIFY(!_user->speedThrottled);
        // 1000 + 300 + 200 reaches the limit of 1500 exactly, and that is already enough to
        // throttle.
        service().updateDataUsage(300, 200);
        QVERIFY(_user->speedThrottled);
        // Past the limit with the flag already set, so the signal count below stays at 1.
        service().updateDataUsage(100, 0);
        QCOMPARE(changed.count(), 1);
    }

    // The period is the base plus (draw - 30) steps of one second: a draw of 0 gives 150 - 30 =
    // 120 s, 30 gives 150 s and 60 gives 180 s.
    void theReportPeriodIsDrawnOncePerTimerStart_data()
    {
        QTest::addColumn<quint32>("draw");
        QTest::addColumn<qint64>("periodMs");
        QTest::addColumn<QString>("line");
        QTest::newRow("lowest") << 0u << qint64(120000) << "base=150s, actual=120s (jitter: -30)";
        QTest::newRow("middle") << 30u << qint64(150000) << "base=150s, actual=150s (jitter: 0)";
        QTest::newRow("highest") << 60u << qint64(180000) << "base=150s, actual=180s (jitter: +30)";
    }

    void theReportPeriodIsDrawnOncePerTimerStart()
    {
        QFETCH(quint32, draw);
        QFETCH(qint64, periodMs);
        QFETCH(QString, line);
        UserService::Timings t = timings();
        // Brings back the shipped base and step in place of the test values, because the expected
        // lines and periods are worked out from them.
        t.usageSyncBase = UserService::Timings{}.usageSyncBase;
        t.usageSyncJitterStep = UserService::Timings{}.usageSyncJitterStep;
        service().setTimings(t);
        quint32 bound = 0;
        service().setRandomSource([&](quint32 b) {
            // The other waits draw from the same source with other bounds. Only the period asks
            // for 61, so only that draw is recorded and steered.
            if (b == 61)
                bound = b;
            return b == 61 ? draw : 0u;
        });
        startTunnel();
        ConsoleCapture console(false);
        // The first counted traffic starts the timer and draws the period; starting the session
        // alone does not, which is why the console is captured only from here.
        service().updateDataUsage(1, 0);
        QCOMPARE(bound, 61u);
        QCOMPARE(service().usageSyncPeriod(), std::optional<Millis>(Millis(periodMs)));
        QVERIFY(console.contains("[GFW] Usage sync timer with enhanced variable interval: " + line));
        service().updateDataUsage(1, 0); // the running timer keeps its period
        QCOMPARE(console.lines().filter("[GFW] Usage sync timer").size(), 1);
    }
};

QV_REGISTER_TEST(UserServiceUsageReportTest)
#include "UserServiceUsageReportTest.moc"
