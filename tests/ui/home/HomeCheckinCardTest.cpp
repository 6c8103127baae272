/*
 * Follows a daily check-in from the backend's answer to the home tab's card. Canned answers are
 * set first, then the user signs in, the test waits for the status refresh to replace the
 * session's user, and the check-in runs through the group provider. The card is read at once, so
 * the new figures must come from the check-in itself and not from a later profile read. The stored
 * session file is expected to catch up afterwards.
 */
#include "base/Clock.h"
#include "models/User.h"
#include "providers/account/AuthProvider.h"
#include "providers/account/UserGroupProvider.h"
#include "providers/LanguageProvider.h"
#include "services/account/UserService.h"
#include "support/TestRegistry.h"
#include "ui/display/AccountCardRules.h"
#include "ui/home/HomeController.h"
#include "ui/ShellFixture.h"

#include <QSignalSpy>
#include <QTest>

// The home tab's check-in card over the real state objects and the fake backend: what it
// shows right after a check-in's answer, before any later read of the profile.
class HomeCheckinCardTest : public QObject
{
    Q_OBJECT

    ShellFixture _shell;
    // Built anew for each test after the shell is reset, and dropped in cleanup so that nothing of
    // it reaches the next test.
    std::unique_ptr<QuorviaAppState> _state;

    FakeBackend& backend() { return *_shell.auth.backend; }

    static User freeUser()
    {
        User user = AuthProviderFixture::sampleUser();
        user.subscriptionPlan = "free";
        user.checkinStreak = 4;
        // The last check-in lies 86400 seconds back, exactly one day, so the next one continues
        // the streak of 4.
        user.lastCheckinDate = Clock::current().now().addSeconds(-86400);
        user.freeTimeRemaining = 600;
        return user;
    }

private slots:
    void initTestCase() { _shell.install(); }

    void init()
    {
        _shell.reset();
        _state = _shell.state();
        runTask(_state->languageProvider()->setLocale("en"));
    }

    void cleanup() { _state.reset(); }

    // The sign-in's status refresh leaves the session with a user of its own; the check-in
    // still shows its streak, date and time on the card at once.
    void theCardShowsTheCheckinRightAfterItsAnswer()
    {
        backend().setAnswer(AuthProviderFixture::loginPath(), FakeBackend::Answer::json(AuthProviderFixture::loginAnswer(freeUser())));
        backend().setAnswer(AuthProviderFixture::subscriptionPath(),
                            FakeBackend::Answer::json({{"data", {{"plan", "free"}, {"is_active", true}}}}));
        backend().setAnswer(FakeBackend::admin("/api/user_groups/check"),
                            FakeBackend::Answer::json({{"success", true}, {"user_group", "free"}, {"needs_checkin", false}}));
        // The answer holds only a status and the granted time. The streak and the date on the card
        // therefore have to be worked out by the app.
        backend().setAnswer(FakeBackend::admin("/api/user/checkin"),
                            FakeBackend::Answer::json({{"success", true},
                                                       {"message", "Check-in successful"},
                                                       {"data", {{"status", "success"}, {"time_granted_seconds", 3600}}}}));
        AuthProvider* auth = _state->authProvider();
        runTask(_state->authProvider()->init());
        QVERIFY(runTask(auth->login("a+b@x.com", "pw-1")));
        // Waits until the session and the user service no longer hold the same user. Checking in
        // earlier would miss the case under test, where an update to one of them does not reach
        // the other.
        QTRY_VERIFY(auth->user() != UserService::instance().currentUser());

        HomeController home;
        home.setAppState(_state.get());
        // The spy has to be listening before the check-in, or the redraw it causes would go
        // uncounted.
        QSignalSpy redraws(&home, &HomeController::changed);
        UserGroupProvider* group = _state->userGroupProvider();
        group->setAuthToken(auth->token());
        const std::optional<CheckinResponse> answer = runTask(group->performDailyCheckin());
        QVERIFY(answer && answer->isCheckinSuccessful());
        QVERIFY(redraws.count() >= 1);

        const QVariantMap card = home.membership();
        QCOMPARE(card.value("variant").toString(), QString("freeOrBasic"));
        QCOMPARE(card.value("needsCheckin").toBool(), false);
        // The streak goes from 4 to 5.
        QCOMPARE(card.value("checkinStreak").toInt(), 5);
        QCOMPARE(card.value("lastCheckinText").toString(), AccountCardRules::checkinDate(Clock::current().now(), false));
        // The granted 3600 seconds replace the 600 the user had. They are not added, which would
        // give 4200.
        QCOMPARE(auth->user()->freeTimeRemaining, qint64(3600));
        // The session stored with it holds the same figures.
        QTRY_COMPARE(AuthProviderFixture::readSessionFile()["user"]["checkin_streak"].get<int>(), 5);
    }
};

QV_REGISTER_TEST(HomeCheckinCardTest)
#include "HomeCheckinCardTest.moc"
