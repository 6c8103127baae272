/*
 * Covers the account tier as UserGroupProvider handles it: it sends requests to a scripted
 * backend, hands the results to the process-wide UserService and leaves a text in errorMessage
 * when something fails. Platform, backend and UserService are set up once and shared by all tests,
 * while the provider is new for each. A typical test signs a user in, sets the token, scripts an
 * answer for a path, runs one call and checks the stored user, the error text and the requests
 * that arrived. The current user and the adopted domain outlive a single test, so the order of the
 * first and last tests matters.
 */
#include "models/User.h"
#include "platform/PlatformContext.h"
#include "providers/account/UserGroupProvider.h"
#include "services/account/UserService.h"
#include "services/backend/DeviceFingerprint.h"
#include "services/backend/DomainManager.h"
#include "storage/PreferenceStore.h"
#include "support/backend/FakeBackend.h"
#include "support/ConsoleCapture.h"
#include "support/ManualClock.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// JSON compared as text, so 3 and 3.0 differ.
QString jsonText(const Json& json)
{
    return JsonUtil::toQString(JsonUtil::dump(json));
}

const QString groupPath = FakeBackend::admin("/api/user_groups/check");
const QString usagePath = FakeBackend::admin("/user/usage_stats");
const QString checkinPath = FakeBackend::admin("/api/user/checkin");

// Builds the payload part of a token: compact JSON in the URL-safe base64 alphabet, without the
// trailing "=" signs.
QString base64Url(const Json& payload)
{
    return QString::fromLatin1(
        JsonUtil::dumpBytes(payload).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A successful group check for the tests whose real subject is the check-in, as a check-in can be
// followed by such a request.
Json groupAnswer()
{
    return Json{{"success", true}, {"user_group", "free"}, {"needs_checkin", false}, {"daily_time_remaining", 1800}};
}

} // namespace

// Lets these types be columns of a data table; QFETCH takes them out of a QVariant.
Q_DECLARE_METATYPE(FakeBackend::Answer)
Q_DECLARE_METATYPE(std::optional<qint64>)

// The account tier: user group, usage statistics, check-in and the time left today.
class UserGroupProviderTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<ManualClock> _clock = std::make_shared<ManualClock>(DateTime::local(2024, 5, 1, 9, 30));
    // The platform and backend last for the whole class. Members are destroyed in reverse order,
    // so the provider would go before the backend and the backend before the platform.
    std::unique_ptr<TestPlatform> _platform;
    std::unique_ptr<FakeBackend> _backend;
    std::unique_ptr<UserGroupProvider> _provider;

    FakeBackend& backend() { return *_backend; }
    UserGroupProvider& provider() { return *_provider; }

    // Bounds short enough for a stalled request to fail within the test. The refresh interval goes
    // the other way, to an hour, so no periodic refresh adds requests while a test counts them.
    static UserGroupProvider::Timings quickTimings()
    {
        UserGroupProvider::Timings timings;
        timings.requestTimeout = 500ms;
        timings.usageTimeout = 300ms;
        timings.refreshInterval = Millis(3600000);
        return timings;
    }

    // Makes a new user the current one for the whole process. The group is the plan in lower case,
    // so "Free" gives the group "free".
    static std::shared_ptr<User> signIn(const QString& id, const QString& plan = "Free")
    {
        auto user = std::make_shared<User>();
        user->id = id;
        user->subscriptionPlan = plan;
        user->userGroup = plan.toLower();
        runTask(UserService::instance().setCurrentUser(user));
        return user;
    }

private slots:
    void initTestCase()
    {
        // The platform carries the manual clock and comes first: the backend is installed into the
        // platform's current context, and UserService starts after both.
        _platform = TestPlatform::install({.clock = _clock});
        _backend = std::make_unique<FakeBackend>();
        _backend->installInto(PlatformContext::current());
        runTask(UserService::instance().initialize());
    }

    void init()
    {
        // Clock, scripted answers, request list and preferences go back to a known state, since
        // earlier tests may have changed them. A new provider also starts without a token or an
        // error text.
        _clock->set(DateTime::local(2024, 5, 1, 9, 30));
        _backend->reset();
        PreferenceStore::instance().clear();
        _provider = std::make_unique<UserGroupProvider>(quickTimings());
    }

    void cleanup() { _provider.reset(); }

    void defaultTimingsArePinned()
    {
        // A plain Timings holds the values used outside the tests: 30 seconds for each request and
        // 900000 ms, or 15 minutes, between refreshes.
        const UserGroupProvider::Timings timings;
        QCOMPARE(timings.requestTimeout, 30000ms);
        QCOMPARE(timings.usageTimeout, 30000ms);
        QCOMPARE(timings.refreshInterval, 900000ms);
        QCOMPARE(provider().adminBaseUrl(), backend().origin(0) + "/quorviaadmin/admin");
    }

    // Runs first: no user has been made current in this process yet.
    void withoutAUserNothingIsSent()
    {
        QVERIFY(!UserService::instance().currentUser());
        // The token is set, so the missing user is the sole reason for the refusals that follow.
        provider().setAuthToken("t");
        runTask(provider().checkUserGroup());
        QCOMPARE(provider().errorMessage(), std::optional<QString>("User not authenticated"));
        runTask(provider().refreshUsageStats());
        QCOMPARE(provider().errorMessage(), std::optional<QString>("User not authenticated"));
        QCOMPARE(runTask(provider().performDailyCheckin()), std::nullopt);
        QCOMPARE(provider().errorMessage(), std::optional<QString>("User not authenticated"));
        // All three calls must stop before the network; an error text alone would not show that.
        QVERIFY(backend().requests().isEmpty());

        // Without a user the getters still answer, with the least rights: group free, not premium
        // and no time left.
        QVERIFY(provider().isFreeUser());
        QVERIFY(!provider().isPremiumUser());
        QCOMPARE(provider().userGroupName(), QString("free"));
        QCOMPARE(provider().getRemainingTime(), 0);
    }

    void withoutATokenNothingIsSent()
    {
        signIn("42");
        // The user exists this time and the token does not, which gives a different text from the
        // case of a missing user.
        runTask(provider().checkUserGroup());
        QCOMPARE(provider().errorMessage(), std::optional<QString>("Authentication token not found"));
        QCOMPARE(runTask(provider().performDailyCheckin()), std::nullopt);
        QCOMPARE(provider().errorMessage(), std::optional<QString>("Authentication token not found"));
        QVERIFY(backend().requests().isEmpty());
    }

    void theGroupCheckIsHandedToTheAccountStore()
    {
        signIn("42");
        provider().setAuthToken("tok-1");
        backend().setAnswer(groupPath, FakeBackend::Answer::json({{"success", true}, {"user_group", "intermediate"}}));
        // The spy is attached after the sign-in and the token, so it counts the signals of the
        // check alone.
        QSignalSpy spy(&provider(), &UserGroupProvider::changed);

        runTask(provider().checkUserGroup());

        // One check signals twice, so a listener must expect an update that does not yet carry the
        // new group.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(provider().errorMessage(), std::nullopt);
        QCOMPARE(provider().userGroupName(), QString("intermediate"));
        // The group has to reach the user held by UserService, and not just the provider's own
        // getter.
        QCOMPARE(UserService::instance().currentUser()->userGroup, QString("intermediate"));
        const FakeBackend::Request sent = backend().requestsTo(groupPath, 0).at(0);
        // The group check sends the token in two headers with the same value. The usage request
        // sends only the first of them.
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(sent.header("X-Authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
    }

    void failedAnswersLeaveTheirText_data()
    {
        QTest::addColumn<bool>("usage");
        QTest::addColumn<FakeBackend::Answer>("answer");
        // The text is compared by its beginning, as the network errors go on with details that
        // differ from run to run.
        QTest::addColumn<QString>("prefix");
        // The status number ends up in the text; the body's own message "no" is not used for these
        // two requests.
        QTest::newRow("group status") << false << FakeBackend::Answer::json({{"message", "no"}}, 500)
                                      << "Failed to check user group: 500";
        // Status 200 does not save an answer whose body is HTML: it is reported as a network
        // error.
        QTest::newRow("group not JSON") << false << FakeBackend::Answer::html(200) << "Network error: ";
        QTest::newRow("usage status") << true << FakeBackend::Answer::json({{"message", "no"}}, 403)
                                      << "Failed to fetch usage stats: 403";
        // The answer would come after 2000 ms, but quickTimings allows a usage request 300 ms, so
        // the timeout ends it first.
        QTest::newRow("usage stalls past its bound")
            << true << FakeBackend::Answer::json({{"success", true}}).after(2000ms) << "Network error: ";
    }

    void failedAnswersLeaveTheirText()
    {
        QFETCH(bool, usage);
        QFETCH(FakeBackend::Answer, answer);
        QFETCH(QString, prefix);
        signIn("42");
        provider().setAuthToken("tok-1");
        backend().setAnswer(usage ? usagePath : groupPath, answer);

        // The conditional evaluates one side only, so a single request is started for each row.
        runTask(usage ? provider().refreshUsageStats() : provider().checkUserGroup());

        QVERIFY2(provider().errorMessage().value_or(QString()).startsWith(prefix),
                 qPrintable(provider().errorMessage().value_or("<none>")));
    }

    void usageStatisticsAreHandedOnWithTheirOwnHeaders()
    {
        signIn("42");
        provider().setAuthToken("tok-1");
        backend().setAnswer(usagePath, FakeBackend::Answer::json({{"success", true},
                                                                  {"daily_time_limit", 7200},
                                                                  {"monthly_high_speed_used", 2048},
                                                                  {"zuno_balance", 12.5}}));
        runTask(provider().refreshUsageStats());

        QVERIFY(provider().usageStats());
        // The answer's daily_time_limit of 7200 must be written to the current user, besides being
        // kept as usageStats.
        QCOMPARE(UserService::instance().currentUser()->dailyTimeLimit, qint64(7200));
        const FakeBackend::Request sent = backend().requestsTo(usagePath, 0).at(0);
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer tok-1"));
        QVERIFY(!sent.hasHeader("X-Authorization"));
    }

    void userIdFromToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<std::optional<qint64>>("id");
        const QString payload = base64Url({{"user_id", 57}, {"exp", 1}});
        // In a token of three parts the payload is the middle one. The exp of 1 in it does not
        // stop the id from being read.
        QTest::newRow("v2, three parts") << "v2." + payload + ".sig" << std::optional<qint64>(57);
        // With a fourth part the shape is no longer accepted, although the payload is the same and
        // readable. A later test relies on this to get a token without an id.
        QTest::newRow("v2, four parts") << "v2." + payload + ".sig.more" << std::optional<qint64>();
        // A token without dots is taken as the payload itself.
        QTest::newRow("payload alone") << payload << std::optional<qint64>(57);
        // An id given as text is accepted if it reads as a number: "58" gives 58, while "x" below
        // gives nothing.
        QTest::newRow("id as text") << base64Url({{"user_id", "58"}}) << std::optional<qint64>(58);
        QTest::newRow("id no number") << base64Url({{"user_id", "x"}}) << std::optional<qint64>();
        QTest::newRow("no id") << base64Url({{"sub", 1}}) << std::optional<qint64>();
        QTest::newRow("not base64") << "v2.***.sig" << std::optional<qint64>();
        // This is proper base64, but it decodes to "hello", which cannot be parsed as JSON.
        QTest::newRow("not JSON") << QString::fromLatin1(QByteArray("hello").toBase64()) << std::optional<qint64>();
    }

    void userIdFromToken()
    {
        QFETCH(QString, token);
        QFETCH(std::optional<qint64>, id);
        QCOMPARE(UserGroupProvider::_userIdFromToken(token), id);
    }

    void aCheckInWithUserIdZeroSendsTheTokensId()
    {
        // An id of "0" counts as unknown here, so the check-in takes 57 from the token's payload
        // instead.
        signIn("0");
        provider().setAuthToken("v2." + base64Url({{"user_id", 57}}) + ".signature");
        backend().setAnswer(checkinPath, FakeBackend::Answer::json({{"success", true},
                                                                    {"message", "ok"},
                                                                    {"data", {{"status", "success"}, {"time_granted", 3600}}}}));
        backend().setAnswer(groupPath, FakeBackend::Answer::json(groupAnswer()));

        const std::optional<CheckinResponse> answer = runTask(provider().performDailyCheckin());

        QVERIFY(answer && answer->isCheckinSuccessful());
        const Json body = backend().requestsTo(checkinPath, 0).at(0).json();
        // The id goes out as a JSON number; as text it would dump with quotes.
        QCOMPARE(jsonText(body["user_id"]), QString("57"));
        // The date is that of the manual clock, which init set to 1 May 2024, and not of the
        // machine.
        QCOMPARE(jsonText(body["checkin_date"]), QString("\"2024-05-01\""));
        QCOMPARE(body["device_id"].get<std::string>().size(), size_t(64));
        // The 3600 granted seconds must survive the group check that follows, whose answer speaks
        // of 1800 remaining.
        QCOMPARE(UserService::instance().currentUser()->freeTimeRemaining, qint64(3600));
        // A successful check-in is followed by exactly one group check.
        QCOMPARE(backend().requestsTo(groupPath).size(), 1);
        QCOMPARE(provider().errorMessage(), std::nullopt);
    }

    void anUnreadableUserIdEndsTheCheckIn()
    {
        signIn("not-a-number");
        // Four parts make the token unreadable for an id, and the user's own id is no number
        // either. With no id from either source the check-in ends before a request.
        provider().setAuthToken("v2." + base64Url({{"user_id", 57}}) + ".sig.extra");
        QCOMPARE(runTask(provider().performDailyCheckin()), std::nullopt);
        QCOMPARE(provider().errorMessage(), std::optional<QString>("Invalid user ID. Please log out and log in again."));
        QVERIFY(backend().requests().isEmpty());
    }

    void a403IsATrialExpiredAnswer()
    {
        signIn("42");
        provider().setAuthToken("tok-1");
        // The body is no check-in answer at all. The provider builds one from the status 403
        // alone, with its own texts in place of "forbidden".
        backend().setAnswer(checkinPath, FakeBackend::Answer::json({{"message", "forbidden"}}, 403));

        const std::optional<CheckinResponse> answer = runTask(provider().performDailyCheckin());

        // The caller gets a response object rather than nullopt, so a trial that ran out can be
        // told apart from a failed request.
        QVERIFY(answer);
        QVERIFY(!answer->success);
        QCOMPARE(answer->message, QString("Trial expired"));
        QCOMPARE(answer->data->status, QString("trial_expired"));
        QCOMPARE(answer->data->message, QString("Your free trial has expired. Please upgrade to continue."));
        QCOMPARE(answer->data->timeGranted, qint64(0));
        QCOMPARE(provider().errorMessage(), std::optional<QString>("Trial expired"));
        // No group check follows this outcome, unlike a successful or repeated check-in.
        QVERIFY(backend().requestsTo(groupPath).isEmpty());
    }

    // The group check's own start clears the text before anyone is told.
    void alreadyCheckedInRunsAGroupCheckThatClearsTheText()
    {
        signIn("42");
        provider().setAuthToken("tok-1");
        backend().setAnswer(checkinPath, FakeBackend::Answer::json({{"success", true},
                                                                    {"message", "already"},
                                                                    {"data", {{"status", "already_checked_in"}}}}));
        backend().setAnswer(groupPath, FakeBackend::Answer::json(groupAnswer()));

        const std::optional<CheckinResponse> answer = runTask(provider().performDailyCheckin());

        // Being checked in already is an answer of its own, and it still leads to the one group
        // check counted below.
        QVERIFY(answer && answer->isAlreadyCheckedIn());
        QCOMPARE(provider().errorMessage(), std::nullopt);
        QCOMPARE(backend().requestsTo(groupPath).size(), 1);
    }

    void checkInFailureTexts_data()
    {
        QTest::addColumn<FakeBackend::Answer>("answer");
        QTest::addColumn<QString>("text");
        // A message in the body wins even when the status is 500. The next row has no message and
        // gets the general text.
        QTest::newRow("server text") << FakeBackend::Answer::json({{"success", false}, {"message", "closed today"}}, 500)
                                     << "closed today";
        QTest::newRow("no text") << FakeBackend::Answer::json({{"success", false}}) << "Check-in failed. Please try again.";
        QTest::newRow("not JSON") << FakeBackend::Answer::html(502) << "Check-in failed: Network error. Please try again.";
        // A connection dropped without an answer and an HTML page with status 502 end in the same
        // text, as neither yields JSON.
        QTest::newRow("dropped") << FakeBackend::Answer::dropped() << "Check-in failed: Network error. Please try again.";
    }

    void checkInFailureTexts()
    {
        QFETCH(FakeBackend::Answer, answer);
        QFETCH(QString, text);
        signIn("42");
        provider().setAuthToken("tok-1");
        backend().setAnswer(checkinPath, answer);
        runTask(provider().performDailyCheckin());
        QCOMPARE(provider().errorMessage(), std::optional<QString>(text));
    }

    void remainingTime_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("freeTime");
        QTest::addColumn<qint64>("grantedHoursAgo"); // -1: never granted
        QTest::addColumn<int>("remaining");
        // Premium is a full day, 24 * 3600 = 86400, and the 99999 seconds already used are not
        // subtracted.
        QTest::newRow("premium, whatever the use") << "Premium" << qint64(3600) << qint64(99999) << qint64(0) << qint64(-1) << 86400;
        // 4000 used of 3600 leaves nothing of the limit; the overdraft of 400 is not taken from
        // the free time, so 600 remains.
        QTest::newRow("basic over its limit: free time alone") << "basic" << qint64(3600) << qint64(4000) << qint64(600) << qint64(1) << 600;
        // What is left of the limit and the free time add up: 3600 - 1000 = 2600, plus 200 gives
        // 2800.
        QTest::newRow("basic within its limit") << "basic" << qint64(3600) << qint64(1000) << qint64(200) << qint64(1) << 2800;
        // A negative limit gives 0 as a whole; even the 200 seconds of free time are not counted.
        QTest::newRow("basic, negative limit") << "basic" << qint64(-5) << qint64(0) << qint64(200) << qint64(1) << 0;
        QTest::newRow("free, fresh grant") << "Free" << qint64(0) << qint64(0) << qint64(1200) << qint64(2) << 1200;
        // A grant holds for a day. At 25 hours its 1200 seconds are void, while the 2-hour-old
        // grant above still counts in full.
        QTest::newRow("free, grant over a day old") << "Free" << qint64(0) << qint64(0) << qint64(1200) << qint64(25) << 0;
        QTest::newRow("free, never granted") << "Free" << qint64(0) << qint64(0) << qint64(1200) << qint64(-1) << 0;
    }

    void remainingTime()
    {
        QFETCH(QString, plan);
        QFETCH(qint64, limit);
        QFETCH(qint64, used);
        QFETCH(qint64, freeTime);
        QFETCH(qint64, grantedHoursAgo);
        QFETCH(int, remaining);
        auto user = std::make_shared<User>();
        user->id = "42";
        user->subscriptionPlan = plan;
        user->dailyTimeLimit = limit;
        user->dailyTimeUsed = used;
        user->freeTimeRemaining = freeTime;
        // For -1 the grant time stays unset. Otherwise it is counted back from the manual clock: 2
        // hours before 9:30 gives 7:30.
        if (grantedHoursAgo >= 0)
            user->freeTimeGrantedAt = _clock->now().addSeconds(-grantedHoursAgo * 3600);
        runTask(UserService::instance().setCurrentUser(user));
        user->freeTimeRemaining = freeTime; // as given, whatever the store kept

        QCOMPARE(provider().getRemainingTime(), remaining);
    }

    void theTokenIsNeverLogged()
    {
        // The capture has to stand before the sign-in and the token, so that whatever they print
        // is caught as well.
        ConsoleCapture console(false);
        // The signature is a word found nowhere else, so one search finds the token wherever it is
        // printed in full. The user id "0" below makes the check-in read the token, which brings
        // that path into the test too.
        const QString token = "v2." + base64Url({{"user_id", 57}}) + ".sig-secret";
        signIn("0");
        provider().setAuthToken(token);
        backend().setAnswer(checkinPath, FakeBackend::Answer::json({{"success", true}, {"data", {{"status", "success"}}}}));
        backend().setAnswer(groupPath, FakeBackend::Answer::json(groupAnswer()));
        runTask(provider().performDailyCheckin());
        runTask(provider().refreshUsageStats());
        QVERIFY(!console.contains("sig-secret"));
    }

    // Last: the domain that answers is adopted process-wide, so the test puts the first back.
    void aFirstDomainDownIsAnsweredByTheSecond_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("group") << groupPath;
        QTest::newRow("usage") << usagePath;
        QTest::newRow("check-in") << checkinPath;
    }

    void aFirstDomainDownIsAnsweredByTheSecond()
    {
        QFETCH(QString, request);
        signIn("42");
        provider().setAuthToken("tok-1");
        // The first domain refuses connections, and the answers below are scripted for domain 1
        // only, so a good result can come from nowhere else.
        backend().setMode(0, FakeBackend::Mode::refusing);
        backend().setAnswer(groupPath, FakeBackend::Answer::json({{"success", true}, {"user_group", "intermediate"}}), 1);
        backend().setAnswer(usagePath, FakeBackend::Answer::json({{"success", true}, {"daily_time_limit", 5400}}), 1);
        backend().setAnswer(checkinPath,
                            FakeBackend::Answer::json({{"success", true}, {"data", {{"status", "success"}, {"time_granted", 60}}}}),
                            1);

        // Each kind of request is run by itself and judged by its own result: the limit of 5400,
        // the successful check-in or the new group.
        if (request == usagePath) {
            runTask(provider().refreshUsageStats());
            QVERIFY(provider().usageStats());
            QCOMPARE(UserService::instance().currentUser()->dailyTimeLimit, qint64(5400));
        } else if (request == checkinPath) {
            const std::optional<CheckinResponse> answer = runTask(provider().performDailyCheckin());
            QVERIFY(answer && answer->isCheckinSuccessful());
        } else {
            runTask(provider().checkUserGroup());
            QCOMPARE(provider().userGroupName(), QString("intermediate"));
        }
        QCOMPARE(provider().errorMessage(), std::nullopt);
        // The second domain is asked once and the third not at all: the search stops at the first
        // domain that answers.
        QCOMPARE(backend().requestsTo(request, 1).size(), 1);
        QVERIFY(backend().requestsTo(request, 2).isEmpty());

        // The first domain serves again before it is made current, so the next row starts from it
        // and has to go through the same switch. The inner runTask fetches the manager, the outer
        // one runs the change of domain.
        backend().setMode(0, FakeBackend::Mode::serving);
        runTask(runTask(DomainManager::getInstance())->setCurrentDomain(backend().origin(0)));
    }
};


QV_REGISTER_TEST(UserGroupProviderTest)
#include "UserGroupProviderTest.moc"
