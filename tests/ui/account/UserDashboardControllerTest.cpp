/*
 * Runs the dashboard controller against a fake backend and checks the requests its load sends and
 * the card values it gives for the signed-in user. Platform, backend and user service are set up
 * once for the run, while init() wipes the backend's log and the preferences and builds a new
 * group provider. The current user lives in the UserService singleton, so a test signs its user in
 * before it reads the cards, and cleanup() signs that user out. The notice tests need no
 * controller, since checkinNotice() is static and works from a parsed response alone.
 */
#include "models/User.h"
#include "platform/PlatformContext.h"
#include "providers/account/UserGroupProvider.h"
#include "services/account/UserService.h"
#include "storage/PreferenceStore.h"
#include "support/ConsoleCapture.h"
#include "support/ScreenFakes.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/backend/FakeBackend.h"
#include "ui/account/UserDashboardController.h"

#include <QTest>

namespace {
// Both paths serve twice: as the key of the canned answer and as the filter over the recorded
// requests, so the two uses cannot drift apart.
const QString dashboardGroupPath = FakeBackend::admin("/api/user_groups/check");
const QString dashboardUsagePath = FakeBackend::admin("/user/usage_stats");
} // namespace

// The user dashboard over the real user-group state and the fake backend: the load's two
// requests in order, the cards' values of the current user, and the check-in notice.
class UserDashboardControllerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    // Members are destroyed in reverse order, so the backend goes before the platform it was
    // installed into.
    std::unique_ptr<FakeBackend> _backend;
    std::unique_ptr<UserGroupProvider> _group;
    ScriptedScreen _screen;

    // The context seam reads _screen at the time of the call, so a test may still change the
    // screen's language before it asks for the cards. The group provider is passed as a raw
    // pointer: the controller must be gone before cleanup() resets _group, which holds because the
    // tests keep it in a local variable.
    std::unique_ptr<UserDashboardController> dashboard()
    {
        auto controller = std::make_unique<UserDashboardController>();
        UserDashboardController::Seams seams;
        seams.context = [this](QObject*) { return _screen.context(); };
        seams.userGroup = _group.get();
        controller->setSeams(seams);
        return controller;
    }

    // Returns only once the user service has finished taking the user, so the cards can be read
    // right after it.
    static void signIn(const QString& plan, const QString& group)
    {
        auto user = std::make_shared<User>();
        user->id = "7";
        user->email = "dash@example.com";
        user->name = "Dash";
        user->subscriptionPlan = plan;
        user->userGroup = group;
        runTask(UserService::instance().setCurrentUser(user));
    }

private slots:
    // The platform comes first because the backend is installed into PlatformContext::current(),
    // and the user service starts last, when both are in place.
    void initTestCase()
    {
        _platform = TestPlatform::install();
        _backend = std::make_unique<FakeBackend>();
        _backend->installInto(PlatformContext::current());
        runTask(UserService::instance().initialize());
    }

    void init()
    {
        _backend->reset();
        PreferenceStore::instance().clear();
        // The 500 ms limits keep an unanswered request from holding up the run. The refresh
        // interval of 3600000 ms is an hour, far longer than a test, so no timed refresh adds
        // requests to the log.
        UserGroupProvider::Timings timings;
        timings.requestTimeout = 500ms;
        timings.usageTimeout = 500ms;
        timings.refreshInterval = Millis(3600000);
        _group = std::make_unique<UserGroupProvider>(timings);
        _group->setAuthToken("tok-dash");
        _screen = ScriptedScreen();
    }

    void cleanup()
    {
        _group.reset();
        // The service outlives the test, so a user left in it would still be signed in for the
        // next one.
        runTask(UserService::instance().setCurrentUser(nullptr));
    }

    // Runs first: nobody signed in yet.
    void withoutAUserTheLoadOnlyLogs()
    {
        ConsoleCapture console(false);
        auto controller = dashboard();
        runTask(controller->_loadData());
        QVERIFY(!controller->isLoading());
        QVERIFY(controller->user().isEmpty());
        QVERIFY(console.contains("Dashboard: No user logged in"));
        QVERIFY(_backend->requests().isEmpty());
    }

    void aLoadChecksTheGroupThenTheUsage()
    {
        ConsoleCapture console(false);
        signIn("premium", "vip");
        _backend->setAnswer(dashboardGroupPath, FakeBackend::Answer::json({{"success", true}, {"user_group", "vip"}}));
        _backend->setAnswer(dashboardUsagePath, FakeBackend::Answer::json({{"success", true}, {"monthly_data_used", 1536}}));
        auto controller = dashboard();
        runTask(controller->_loadData());
        // The backend client's own domain check may come first; the two calls keep their order.
        QStringList paths;
        // The exact comparison below also catches a repeated call: check, check, usage would fail
        // just as usage before check does.
        for (const FakeBackend::Request& request : _backend->requests())
            if (request.path == dashboardGroupPath || request.path == dashboardUsagePath)
                paths.append(request.path);
        QCOMPARE(paths, (QStringList{dashboardGroupPath, dashboardUsagePath}));
        const QVariantMap user = controller->user();
        QCOMPARE(user.value("email").toString(), QString("dash@example.com"));
        QCOMPARE(user.value("features").toList().size(), 5);
        QCOMPARE(user.value("showsCheckin").toBool(), false);
        QVERIFY(console.contains("Dashboard: Loading data for user: dash@example.com"));
    }

    void theCardsOfTheUsersPlan_data()
    {
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("checkin");
        QTest::addColumn<int>("features");
        // Plan and group are given apart, and their letter case may differ, as in "Free" with
        // "free". The group "Premium" is expected to give no features, while "vip" in the load
        // test gives five.
        QTest::newRow("free plan") << "Free" << "free" << true << 2;
        QTest::newRow("basic plan") << "basic" << "basic" << false << 0;
        QTest::newRow("Premium as stored") << "premium" << "Premium" << false << 0;
    }

    void theCardsOfTheUsersPlan()
    {
        QFETCH(QString, plan);
        QFETCH(QString, group);
        signIn(plan, group);
        auto controller = dashboard();
        // The cards are read without a load, so they come from the current user alone and no
        // answer has to be prepared.
        QTEST(controller->user().value("showsCheckin").toBool(), "checkin");
        // QTEST compares with a column of type int, so the list's size is cast to the same type.
        QTEST(int(controller->user().value("features").toList().size()), "features");
    }

    // The check-in card gets its date as text in the UI language, of the day as stored: a late
    // check-in in UTC stays on its day whatever zone the view runs in.
    void theLastCheckinIsTextOfTheStoredDay_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("English") << "en" << "Jan 05, 2025";
        QTest::newRow("Chinese") << "zh" << "2025年01月05日";
    }

    void theLastCheckinIsTextOfTheStoredDay()
    {
        QFETCH(QString, language);
        auto user = std::make_shared<User>();
        user->id = "8";
        user->email = "late@example.com";
        user->subscriptionPlan = "free";
        user->userGroup = "free";
        // At 23:30 UTC a zone eight hours ahead already shows 07:30 on 6 January, so a conversion
        // to local time would turn the expected 5 into a 6 there.
        user->lastCheckinDate = DateTime::utc(2025, 1, 5, 23, 30);
        runTask(UserService::instance().setCurrentUser(user));
        _screen.languageCode = language;
        auto controller = dashboard();
        const QVariantMap card = controller->user();
        QTEST(card.value("lastCheckinText").toString(), "text");
        // The view gets the finished text only; a raw date in the map would let it format the day
        // again in its own zone.
        QVERIFY(!card.contains("lastCheckinDate"));
    }

    void theCheckinNoticeCountsWholeMinutes_data()
    {
        QTest::addColumn<Json>("answer");
        QTest::addColumn<QString>("notice");
        const Json success = {{"success", true}, {"message", "ok"}};
        // Seconds are divided by 60 and the rest is dropped: 3600 gives 60, and 90 gives 1 where
        // rounding would give 2. An answer without data counts as 0 minutes and is still a
        // success.
        QTest::newRow("an hour") << Json{{"success", true}, {"data", {{"status", "success"}, {"time_granted_seconds", 3600}}}}
                                 << "Check-in successful! You received 60 minutes of free time.";
        QTest::newRow("90 s") << Json{{"success", true}, {"data", {{"status", "success"}, {"time_granted_seconds", 90}}}}
                              << "Check-in successful! You received 1 minutes of free time.";
        QTest::newRow("no data") << success << "Check-in successful! You received 0 minutes of free time.";
    }

    void theCheckinNoticeCountsWholeMinutes()
    {
        QFETCH(Json, answer);
        const std::optional<CheckinResponse> response = CheckinResponse::fromJson(answer);
        // Parsing may yield nothing, so the optional is checked before it is dereferenced.
        QVERIFY(response);
        QTEST(UserDashboardController::checkinNotice(*response, false), "notice");
    }
};

QV_REGISTER_TEST(UserDashboardControllerTest)
#include "UserDashboardControllerTest.moc"
