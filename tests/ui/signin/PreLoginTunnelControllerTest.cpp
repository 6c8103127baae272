/*
 * Runs PreLoginTunnelController against a fake tunnel, a fake account and a hand-moved clock, so
 * minutes of grace period pass without waiting. A test usually connects, moves the clock to just
 * before or past a deadline, lets posted events run and then reads the tunnel's call list, the
 * screen's notices, the console or the banner state. Connects and re-arming can be held open and
 * released later, which lets a test act while they are pending. The controllers made here share
 * one tunnel, clock and account, so the effect of one on another can be seen.
 */
#include "support/ConsoleCapture.h"
#include "support/FakeAccountActions.h"
#include "support/FakePreLoginTunnel.h"
#include "support/LoopWaits.h"
#include "support/ManualScreenTimer.h"
#include "support/ScreenFakes.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/signin/PreLoginTunnelController.h"
#include "ui/signin/RegisterController.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

// The pre-login tunnel banner on a clock that stands still: one connect at a time, the grace
// period after a connect that came up and who ends it, and the re-arming of the log upload
// after a sign-in, bounded in time.
class PreLoginTunnelControllerTest : public QObject
{
    Q_OBJECT

    ScriptedScreen _screen;
    std::shared_ptr<ManualScreenTimer> _clock;
    // The controller gets this as a raw pointer, so it has to outlive every controller made from
    // it.
    std::unique_ptr<FakePreLoginTunnel> _tunnel;
    std::shared_ptr<FakeAccountActions> _account;
    std::unique_ptr<PreLoginTunnelController> _controller;

    // Swaps the screen's timer for the manual clock, which is what puts the grace period and the
    // re-arming bound under the test's control.
    ScreenContext screenContext()
    {
        ScreenContext context = _screen.context();
        context.timer = _clock;
        return context;
    }

    // Expects _tunnel, _clock and _account to be set already. The signedIn seam holds its own
    // share of the account and asks it anew on each call, so a sign-in made after the controller
    // was built is noticed.
    std::unique_ptr<PreLoginTunnelController> makeController(const QString& screenName)
    {
        auto controller = std::make_unique<PreLoginTunnelController>();
        controller->setScreenName(screenName);
        PreLoginTunnelController::Seams seams;
        seams.context = [this](QObject*) { return screenContext(); };
        seams.tunnel = _tunnel.get();
        seams.signedIn = [account = _account] { return account->isAuthenticated(); };
        controller->setSeams(seams);
        return controller;
    }

    // Waits for the banner and for the end of the attempt separately, so that a test moving the
    // clock next does not do so in the middle of a connect.
    void connectAndWait(PreLoginTunnelController& controller)
    {
        controller.connectTunnel();
        QTRY_COMPARE(controller.bannerState(), QString("connected"));
        QTRY_VERIFY(!controller.isConnecting());
    }

    // Counts entries equal to the whole word, so "connect" entries are not included.
    int disconnects() const { return int(_tunnel->calls.count("disconnect")); }

    // The colon keeps shown notices only; the log's "notice dismissed" entries do not match.
    QStringList notices() const { return _screen.script->log.filter("notice:"); }

private slots:
    // Builds a fresh set for each test. The controller comes last because makeController() reads
    // the tunnel, the clock and the account.
    void init()
    {
        _screen = ScriptedScreen();
        _clock = std::make_shared<ManualScreenTimer>();
        _tunnel = std::make_unique<FakePreLoginTunnel>();
        _account = std::make_shared<FakeAccountActions>();
        _controller = makeController("LoginScreen");
    }

    // The controller goes before the tunnel it points to.
    void cleanup()
    {
        _controller.reset();
        _tunnel.reset();
    }

    void aDoubleTapMakesOneAttempt()
    {
        // Holding the connect keeps the first attempt pending, so the second tap arrives while it
        // is still under way. The call list is compared before the release and must hold a single
        // "connect".
        _tunnel->holdConnect = true;
        _controller->connectTunnel();
        _controller->connectTunnel();
        QCOMPARE(_controller->bannerState(), QString("connecting"));
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(_tunnel->calls, QStringList{"connect"});
        _tunnel->release.complete();
        QTRY_COMPARE(_controller->bannerState(), QString("connected"));
        QTRY_VERIFY(!_controller->isConnecting());
        QVERIFY(_controller->isTimerRunning());
    }

    void theGracePeriodEndsTheTunnelUnlessSomebodySignedIn_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("disconnectsAtEnd");
        QTest::newRow("nobody signed in") << false << 1;
        QTest::newRow("signed in meanwhile") << true << 0;
    }

    void theGracePeriodEndsTheTunnelUnlessSomebodySignedIn()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, disconnectsAtEnd);
        ConsoleCapture console(false);
        connectAndWait(*_controller);
        // Stops one millisecond short of the deadline to show that nothing ends early; the single
        // millisecond below then crosses it.
        _clock->advance(PreLoginTunnelController::gracePeriod - 1ms);
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(disconnects(), 0);
        // The sign-in is set only now, long after the connect, so the outcome shows that the
        // account is asked when the period runs out and not when it starts.
        _account->authenticated = signedIn;
        _clock->advance(1ms);
        QVERIFY(LoopWaits::postedEventsDelivered());
        QTRY_COMPARE(disconnects(), disconnectsAtEnd);
        QCOMPARE(console.contains("[LoginScreen] Auto-disconnecting VPN after 2-minute grace period"), !signedIn);
        // Signed in, the tunnel stays and the banner still says connected; otherwise both are
        // gone. The timer has stopped in either case.
        QCOMPARE(_controller->bannerState(), QString(signedIn ? "connected" : "off"));
        QVERIFY(!_controller->isTimerRunning());
    }

    void aSignInOnTheScreenKeepsTheTunnelPastTheGracePeriod()
    {
        ConsoleCapture console(false);
        connectAndWait(*_controller);
        runTask(_controller->keepAfterSignIn("Login successful - VPN will stay connected"));
        QVERIFY(console.contains("[LoginScreen] Login successful - VPN will stay connected"));
        // Even a session that ended again later is not the grace period's business any more.
        _clock->advance(PreLoginTunnelController::gracePeriod * 2);
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(disconnects(), 0);
        // The full list shows that keeping the tunnel also re-armed the log upload, once, and that
        // no disconnect followed.
        QCOMPARE(_tunnel->calls, (QStringList{"connect", "reinitialize"}));
    }

    void aRegistrationWithinTheGracePeriodKeepsTheSignInScreensTunnel()
    {
        connectAndWait(*_controller);
        _clock->advance(60s);
        // The registration screen lies over the sign-in screen, whose controller lives on.
        std::unique_ptr<PreLoginTunnelController> registerTunnel = makeController("RegisterScreen");
        RegisterController registration;
        registration.setSeams({[this](QObject*) { return screenContext(); }, _account});
        // Only the registration screen's own tunnel controller hears of the registration. The
        // sign-in screen's controller, whose grace period is running, is not told and has to find
        // out from the shared account.
        registration.setTunnel(registerTunnel.get());
        QSignalSpy mainScreen(&registration, &RegisterController::mainScreenRequested);
        registration.createAccount("New User", "new@example.com", "secret1", true);
        QTRY_COMPARE(mainScreen.count(), 1);
        // With the 60 seconds already gone, this moves well past the first controller's deadline.
        _clock->advance(PreLoginTunnelController::gracePeriod);
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(disconnects(), 0);
    }

    void leavingWithoutSignInIsLeftToTheControllersOwnTimer()
    {
        connectAndWait(*_controller);
        // Destroys the controller while its grace period is running; the clock then passes the
        // deadline, and no disconnect may come from a controller that is gone.
        _controller.reset();
        _clock->advance(PreLoginTunnelController::gracePeriod);
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(disconnects(), 0);
    }

    void theBannersDisconnectEndsTheGracePeriodAndALaterConnectStartsAFreshOne()
    {
        connectAndWait(*_controller);
        _clock->advance(60s);
        runTask(_controller->_disconnectFromBanner());
        QCOMPARE(disconnects(), 1);
        QCOMPARE(_controller->bannerState(), QString("off"));
        connectAndWait(*_controller);
        // The second period counts from the second connect. Had the first timer survived the
        // banner's disconnect, it would be due 60 seconds before the new deadline, so this step
        // would cross it and the count would already be 2.
        _clock->advance(PreLoginTunnelController::gracePeriod - 1ms);
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(disconnects(), 1);
        _clock->advance(1ms);
        QTRY_COMPARE(disconnects(), 2);
    }

    void aFailedConnectShowsItsTextAndOffersConnectAgain_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("logged");
        // A connect that fails with a text shows that text and logs no error. One that throws
        // shows a general text instead, and its cause goes to the console only.
        QTest::newRow("no server reachable") << false << "notice:red:4000:无法连接到服务器" << false;
        QTest::newRow("the connect throws") << true << "notice:red:4000:连接失败，请稍后重试" << true;
    }

    void aFailedConnectShowsItsTextAndOffersConnectAgain()
    {
        QFETCH(bool, throws);
        QFETCH(QString, notice);
        QFETCH(bool, logged);
        ConsoleCapture console(false);
        // Set in both rows, so the throwing row also shows that this text is not the one used when
        // the connect throws.
        _tunnel->connectError = QString("无法连接到服务器");
        _tunnel->connectThrows = throws;
        runTask(_controller->_connectTempVpn());
        QCOMPARE(notices(), QStringList{notice});
        QCOMPARE(console.contains("[LoginScreen] ✗ Error connecting VPN: probe failed"), logged);
        QCOMPARE(_controller->bannerState(), QString("off"));
        QVERIFY(!_controller->isConnecting());
        QVERIFY(!_controller->isTimerRunning());
    }

    void aConnectWhoseScreenWentShowsNothingAndStartsNoGracePeriod()
    {
        _tunnel->holdConnect = true;
        _tunnel->connectError = QString("无法连接到服务器");
        _controller->connectTunnel();
        // The screen ends while the connect is still held, so its answer arrives with nobody left
        // to see it.
        _screen.script->liveness.end();
        _tunnel->release.complete();
        QVERIFY(LoopWaits::postedEventsDelivered());
        // A second round gives work posted during the first its turn. An absence cannot be waited
        // for, so the checks below need the events handled first.
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY(notices().isEmpty());
        QVERIFY(!_controller->isTimerRunning());
    }

    void reArmingTheLogUploadIsBoundedAndItsFailureOnlyLogged_data()
    {
        QTest::addColumn<bool>("hangs");
        QTest::addColumn<QString>("line");
        QTest::newRow("it hangs") << true << "[RegisterScreen] Auto log upload reinitialization timed out, continuing anyway";
        QTest::newRow("it throws") << false << "[RegisterScreen] Error reinitializing auto log upload: upload service down";
    }

    void reArmingTheLogUploadIsBoundedAndItsFailureOnlyLogged()
    {
        QFETCH(bool, hangs);
        QFETCH(QString, line);
        ConsoleCapture console(false);
        _tunnel->holdReinitialize = hangs;
        // The two failures exclude each other: a row either hangs until the bound or throws at
        // once.
        _tunnel->reinitializeThrows = !hangs;
        _controller->setScreenName("RegisterScreen");
        bool done = false;
        // The pointers are passed as parameters and not captured, because the lambda object is
        // gone after this statement while the coroutine may still be suspended. Parameters are
        // copied into the coroutine's frame; captures would dangle after the first suspension.
        Async::fireAndForget([](PreLoginTunnelController* controller, bool* finished) -> QCoro::Task<> {
            co_await controller->keepAfterSignIn("Registration successful - VPN will stay connected");
            *finished = true;
        }(_controller.get(), &done));
        QVERIFY(LoopWaits::postedEventsDelivered());
        if (hangs) {
            // Hanging, the task must still be waiting here, so that its end below is due to the
            // clock reaching the bound. The throwing row needs no clock at all.
            QVERIFY(!done);
            _clock->advance(PreLoginTunnelController::reinitializeBound);
        }
        QTRY_VERIFY(done);
        QVERIFY(console.contains(line));
        // The timeout line must be absent when the re-arming threw, so the two failures are told
        // apart in the log.
        QCOMPARE(console.contains("timed out"), hangs);
    }
};

QV_REGISTER_TEST(PreLoginTunnelControllerTest)
#include "PreLoginTunnelControllerTest.moc"
