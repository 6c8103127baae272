/*
 * Calls SignInController and RegisterController as their screens would once a form has passed,
 * with a fake account that records each request and answers as told. Both controllers share one
 * PreLoginTunnelController, which in turn uses a fake tunnel. Outcomes are read from the account's
 * call list, the notices in the screen's log, the mainScreenRequested signal and the captured
 * console. Tests of a single outcome run the coroutine to its end with runTask, while those about
 * late answers start the public action, hold the account's reply, change the screen or dialog and
 * only then release it.
 */
#include "support/ConsoleCapture.h"
#include "support/FakeAccountActions.h"
#include "support/FakePreLoginTunnel.h"
#include "support/LoopWaits.h"
#include "support/ScreenFakes.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/signin/PreLoginTunnelController.h"
#include "ui/signin/RegisterController.h"
#include "ui/signin/SignInController.h"

#include <QSignalSpy>
#include <QTest>

// The sign-in and registration screens' actions after their forms passed: what is sent, what
// the user sees on each outcome, that the route changes only on success while the screen is
// shown, and that the password shows nowhere.
class SignInControllerTest : public QObject
{
    Q_OBJECT

    ScriptedScreen _screen;
    std::unique_ptr<FakePreLoginTunnel> _tunnel;
    std::shared_ptr<FakeAccountActions> _account;
    // Shared by both controllers below through raw pointers, so it has to outlive them.
    std::unique_ptr<PreLoginTunnelController> _banner;
    std::unique_ptr<SignInController> _signIn;
    std::unique_ptr<RegisterController> _register;

    // Matches shown notices only; an entry "notice dismissed" has no colon there and is left out.
    QStringList notices() const { return _screen.script->log.filter("notice:"); }

private slots:
    void init()
    {
        _screen = ScriptedScreen();
        _tunnel = std::make_unique<FakePreLoginTunnel>();
        _account = std::make_shared<FakeAccountActions>();
        _banner = std::make_unique<PreLoginTunnelController>();
        // Captures the fixture and not a finished context, so each call builds one from the
        // current _screen.
        const auto context = [this](QObject*) { return _screen.context(); };
        _banner->setSeams({context, _tunnel.get(), [account = _account] { return account->isAuthenticated(); }});
        _signIn = std::make_unique<SignInController>();
        _signIn->setSeams({context, _account});
        _signIn->setTunnel(_banner.get());
        _register = std::make_unique<RegisterController>();
        _register->setSeams({context, _account});
        _register->setTunnel(_banner.get());
    }

    // Takes things down against the direction of their raw pointers: the screens' controllers
    // point to _banner, and _banner points to _tunnel.
    void cleanup()
    {
        _signIn.reset();
        _register.reset();
        _banner.reset();
        _tunnel.reset();
    }

    void aSignInSendsTheTrimmedAddressAndThePasswordAsTyped()
    {
        QSignalSpy mainScreen(_signIn.get(), &SignInController::mainScreenRequested);
        ConsoleCapture console(false);
        // Blanks and the tab around the address go, while those around the password are part of it
        // and must reach the account unchanged, as the recorded call below shows.
        runTask(_signIn->_handleLogin("  user@example.com \t", " pass word "));
        QCOMPARE(_account->calls, QStringList{"login:user@example.com: pass word "});
        // The sign-in hands over to the banner's controller even though no tunnel was connected
        // here, so the log upload is re-armed and nothing else is called.
        QCOMPARE(_tunnel->calls, QStringList{"reinitialize"});
        QCOMPARE(mainScreen.count(), 1);
        QVERIFY(notices().isEmpty());
        QVERIFY(console.contains("[LoginScreen] Login successful - VPN will stay connected"));
        // The inner part of the password is searched for, so a logged copy would be found whether
        // it was trimmed or not.
        QVERIFY(!console.text().contains("pass word"));
    }

    void aSignInTakesDownTheNoticeOfAnEarlierRefusal()
    {
        _account->answer = false;
        _account->message = QStringLiteral("Invalid email or password");
        // The refusal puts up the notice that the next, successful sign-in has to take down.
        runTask(_signIn->_handleLogin("user@example.com", "wrong"));
        _account->answer = true;
        QSignalSpy mainScreen(_signIn.get(), &SignInController::mainScreenRequested);
        runTask(_signIn->_handleLogin("user@example.com", "right"));
        // Filters without the colon, unlike notices(), so that the dismissal is kept and its place
        // after the refusal is checked.
        QCOMPARE(_screen.script->log.filter("notice"),
                 (QStringList{"notice:red:4000:Invalid email or password", "notice dismissed"}));
        QCOMPARE(mainScreen.count(), 1);
    }

    // The controller does not refuse a blank address itself: "   " is trimmed to nothing and still
    // sent, which leaves two colons in a row in the recorded call.
    void anAddressOfBlanksIsSentEmpty()
    {
        runTask(_signIn->_handleLogin("   ", "x"));
        QCOMPARE(_account->calls, QStringList{"login::x"});
    }

    void aFailedSignInShowsItsReasonAndStays_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("notice");
        QTest::newRow("refused, the state's text") << false << "Invalid email or password" << "en"
                                                   << "notice:red:4000:Invalid email or password";
        // Without a text from the account the controller falls back to its own, in the screen's
        // language. A refusal and a thrown error have different fallbacks.
        QTest::newRow("refused, no text") << false << "" << "en"
                                          << "notice:red:4000:Login failed. Please check your credentials and try again.";
        QTest::newRow("refused, no text, Chinese") << false << "" << "zh" << "notice:red:4000:登录失败，请检查您的凭据并重试。";
        QTest::newRow("threw, no text") << true << "" << "en" << "notice:red:4000:Login error, please check your credentials";
        QTest::newRow("threw, Chinese") << true << "" << "zh" << "notice:red:4000:登录出错，请检查您的信息";
    }

    void aFailedSignInShowsItsReasonAndStays()
    {
        QFETCH(bool, throws);
        QFETCH(QString, message);
        QFETCH(QString, language);
        QFETCH(QString, notice);
        _screen.languageCode = language;
        _account->answer = false;
        _account->throws = throws;
        // An empty column leaves the fake's message untouched, which stands for an account that
        // gave no text.
        if (!message.isEmpty())
            _account->message = message;
        QSignalSpy mainScreen(_signIn.get(), &SignInController::mainScreenRequested);
        ConsoleCapture console(false);
        runTask(_signIn->_handleLogin("user@example.com", "hunter22"));
        QCOMPARE(notices(), QStringList{notice});
        QCOMPARE(mainScreen.count(), 0);
        // A failed sign-in must not reach the tunnel either, so the log upload is not re-armed.
        QVERIFY(_tunnel->calls.isEmpty());
        QVERIFY(!console.text().contains("hunter22"));
        // The password is looked for in the notices as well as in the console.
        QVERIFY(!notices().join('\n').contains("hunter22"));
    }

    void aSignInWhoseScreenWentNeitherNavigatesNorShows_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("signed in") << true;
        QTest::newRow("refused") << false;
    }

    void aSignInWhoseScreenWentNeitherNavigatesNorShows()
    {
        QFETCH(bool, answer);
        _account->answer = answer;
        _account->hold = true;
        QSignalSpy mainScreen(_signIn.get(), &SignInController::mainScreenRequested);
        // Starts the action without waiting for it, since the held account would not answer yet.
        // The screen ends before the release, so the controller resumes with its screen gone.
        _signIn->signIn("user@example.com", "secret");
        _screen.script->liveness.end();
        _account->release.complete();
        QVERIFY(LoopWaits::postedEventsDelivered());
        // Two rounds of events, so that follow-up work posted in the first has run before the
        // absence of signal and notice is checked.
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(mainScreen.count(), 0);
        QVERIFY(notices().isEmpty());
    }

    void aResetRequestClosesItsDialogAndReports_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("notice");
        QTest::newRow("sent") << true << "" << "notice:green:4000:Password reset link sent to your email.";
        QTest::newRow("refused, the state's text") << false << "No such account" << "notice:red:4000:No such account";
        QTest::newRow("refused, no text") << false << "" << "notice:red:4000:Failed to send password reset link.";
    }

    void aResetRequestClosesItsDialogAndReports()
    {
        QFETCH(bool, answer);
        QFETCH(QString, message);
        QFETCH(QString, notice);
        _account->answer = answer;
        if (!message.isEmpty())
            _account->message = message;
        QSignalSpy finished(_signIn.get(), &SignInController::passwordResetFinished);
        // The request belongs to an open dialog, so the dialog is announced first, as the screen
        // does.
        _signIn->passwordResetDialogOpened();
        runTask(_signIn->_sendPasswordReset(" user@example.com "));
        QCOMPARE(_account->calls, QStringList{"forgotPassword:user@example.com"});
        // Exactly one close request, also when the account refused: the reason is shown as a
        // notice on the screen and not in the dialog.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(notices(), QStringList{notice});
    }

    // The answer of a request whose dialog was cancelled: it closes no dialog, and speaks only
    // while no other reset dialog has been opened since.
    void aLateResetAnswerClosesOnlyItsOwnDialog_data()
    {
        // What the user does between sending the request and its answer: "open" and "close" refer
        // to the reset dialog.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("closes");
        QTest::addColumn<QStringList>("notices");
        const QStringList sent{"notice:green:4000:Password reset link sent to your email."};
        QTest::newRow("its dialog still open") << QStringList{} << 1 << sent;
        QTest::newRow("its dialog cancelled") << QStringList{"close"} << 0 << sent;
        QTest::newRow("cancelled, another dialog open") << QStringList{"close", "open"} << 0 << QStringList{};
        // No dialog is open when the answer comes, just as in the row with a single "close", yet
        // here it stays silent. Knowing whether a dialog is open is therefore not enough; the
        // controller has to notice that another was opened since the request.
        QTest::newRow("cancelled, another opened and cancelled") << QStringList{"close", "open", "close"} << 0
                                                                 << QStringList{};
    }

    void aLateResetAnswerClosesOnlyItsOwnDialog()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, closes);
        QFETCH(QStringList, notices);
        _account->hold = true;
        QSignalSpy finished(_signIn.get(), &SignInController::passwordResetFinished);
        _signIn->passwordResetDialogOpened();
        _signIn->requestPasswordReset("user@example.com");
        for (const QString& step : steps)
            step == "open" ? _signIn->passwordResetDialogOpened() : _signIn->passwordResetDialogClosed();
        // All steps are done by now, so the answer meets the dialog state they left behind.
        _account->release.complete();
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(_account->calls, QStringList{"forgotPassword:user@example.com"});
        QCOMPARE(finished.count(), closes);
        // The fetched column hides the method of the same name, hence the explicit this.
        QCOMPARE(this->notices(), notices);
    }

    void aRegistrationNeedsTheConsentAndSendsTrimmedTexts()
    {
        // Without the consent the request stops before the account: no call is recorded and the
        // notice names the missing consent.
        runTask(_register->_handleRegister(" Ann ", " ann@example.com ", " secret1", false));
        QVERIFY(_account->calls.isEmpty());
        QCOMPARE(notices(), QStringList{"notice:red:4000:Please agree to the Terms of Service and Privacy Policy"});
        // Created after the refused attempt, so the count below belongs to the second attempt
        // alone.
        QSignalSpy mainScreen(_register.get(), &RegisterController::mainScreenRequested);
        ConsoleCapture console(false);
        runTask(_register->_handleRegister(" Ann ", " ann@example.com ", " secret1", true));
        // Name and address are trimmed, while the password keeps its leading blank, as at sign-in.
        QCOMPARE(_account->calls, QStringList{"register:Ann:ann@example.com: secret1"});
        QCOMPARE(mainScreen.count(), 1);
        // The last entry is the dismissal of the consent notice, so a successful registration does
        // not leave the old complaint standing.
        QCOMPARE(_screen.script->log.last(), QString("notice dismissed"));
        QVERIFY(console.contains("Registration successful - VPN will stay connected"));
        QVERIFY(!console.text().contains("secret1"));
    }

    void aRefusedRegistrationShowsItsReason_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("notice");
        QTest::newRow("the state's text") << "Email already registered" << "en"
                                          << "notice:red:4000:Email already registered";
        // As at sign-in, an account that gives no text gets a fallback in the screen's language,
        // here with wording of its own for registration.
        QTest::newRow("no text") << "" << "en" << "notice:red:4000:Registration failed. Please try again.";
        QTest::newRow("no text, Chinese") << "" << "zh" << "notice:red:4000:注册失败，请重试。";
    }

    void aRefusedRegistrationShowsItsReason()
    {
        QFETCH(QString, message);
        QFETCH(QString, language);
        QFETCH(QString, notice);
        _screen.languageCode = language;
        _account->answer = false;
        // Left alone for an empty column, so that the fallback text is what gets shown.
        if (!message.isEmpty())
            _account->message = message;
        QSignalSpy mainScreen(_register.get(), &RegisterController::mainScreenRequested);
        runTask(_register->_handleRegister("Ann", "ann@example.com", "secret1", true));
        QCOMPARE(notices(), QStringList{notice});
        QCOMPARE(mainScreen.count(), 0);
    }
};

QV_REGISTER_TEST(SignInControllerTest)
#include "SignInControllerTest.moc"
