/*
 * Drives ProfileController with a scripted screen and a fake account, and judges it by the calls
 * that reach the account, the notices in the screen's log and the signals it emits. Signal spies
 * and console captures are set up before the action, since they miss whatever happens earlier. The
 * underscored coroutines are run through runTask(), while loadUserData() and logout() may return
 * with work still pending, so their tests poll for the result.
 */
#include "support/ConsoleCapture.h"
#include "support/FakeAccountActions.h"
#include "support/LoopWaits.h"
#include "support/ScreenFakes.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/account/ProfileController.h"

#include <QSignalSpy>
#include <QTest>

// Lets the pointer type travel through a QTest column and QFETCH. It stands outside the class
// because the macro has to be used at global scope.
Q_DECLARE_METATYPE(std::shared_ptr<User>)

// The profile tab: its header for each kind of user, the local save with trimmed texts, the
// password change's outcomes, the refresh notice and the sign-out behind its confirmation.
class ProfileControllerTest : public QObject
{
    Q_OBJECT

    ScriptedScreen _screen;
    std::shared_ptr<FakeAccountActions> _account;
    std::unique_ptr<ProfileController> _controller;

    // Leaves out the dialog entries that share this log.
    QStringList notices() const { return _screen.script->log.filter("notice:"); }

    // The fixed id "7" is what the save test looks for to see that an edit keeps the user's
    // identity.
    static std::shared_ptr<User> profileUser(const QString& plan, std::optional<DateTime> expiry = std::nullopt)
    {
        return std::make_shared<User>(
            User{.id = "7", .email = "ann@example.com", .name = "Ann", .subscriptionPlan = plan, .subscriptionExpiry = expiry});
    }

private slots:
    void init()
    {
        _screen = ScriptedScreen();
        _account = std::make_shared<FakeAccountActions>();
        _controller = std::make_unique<ProfileController>();
        _controller->setSeams({[this](QObject*) { return _screen.context(); }, _account});
    }

    // Ends the controller before the next init() replaces the screen and account it works with.
    void cleanup() { _controller.reset(); }

    void theHeaderFollowsTheUser_data()
    {
        QTest::addColumn<std::shared_ptr<User>>("user");
        QTest::addColumn<bool>("chinese");
        // In order: name, email, plan and expiry, the last one empty when the user has no expiry
        // date.
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("premium");
        // Late evening in local time tells the zones apart: at UTC-5 this moment is 04:30 on 8
        // March in UTC, so a date taken in UTC would not read 2026-03-07.
        const DateTime expiry = DateTime::local(2026, 3, 7, 23, 30);
        QTest::newRow("nobody") << std::shared_ptr<User>() << false
                                << QStringList{"User", ProfileController::placeholderEmail, "FREE Plan", ""} << false;
        QTest::newRow("nobody, Chinese") << std::shared_ptr<User>() << true
                                         << QStringList{"User", ProfileController::placeholderEmail, "免费方案", ""} << false;
        QTest::newRow("premium, with its expiry")
            << profileUser("premium", expiry) << false
            << QStringList{"Ann", "ann@example.com", "PREMIUM Plan", "Expires: 2026-03-07"} << true;
        // On a Chinese screen a plan the catalogue names shows its Chinese name; another keeps
        // its own word before "计划".
        QTest::newRow("Premium is not premium") << profileUser("Premium") << true
                                                << QStringList{"Ann", "ann@example.com", "高级方案", ""} << false;
        // The premium flag needs the exact lower-case word "premium", although the plan text is
        // upper-cased and reads the same for both spellings.
        QTest::newRow("Premium, English") << profileUser("Premium") << false
                                          << QStringList{"Ann", "ann@example.com", "PREMIUM Plan", ""} << false;
        // A longer plan name that starts with "premium" doesn't set the flag either.
        QTest::newRow("premium yearly, Chinese") << profileUser("premium yearly") << true
                                                 << QStringList{"Ann", "ann@example.com", "高级年付", ""} << false;
        QTest::newRow("an unnamed plan, Chinese") << profileUser("vip gold") << true
                                                  << QStringList{"Ann", "ann@example.com", "VIP GOLD 计划", ""} << false;
    }

    void theHeaderFollowsTheUser()
    {
        QFETCH(std::shared_ptr<User>, user);
        QFETCH(bool, chinese);
        QFETCH(QStringList, texts);
        QFETCH(bool, premium);
        const QVariantMap header = ProfileController::headerOf(user.get(), chinese);
        QCOMPARE((QStringList{header["name"].toString(), header["email"].toString(), header["plan"].toString(),
                              header["expiry"].toString()}),
                 texts);
        QCOMPARE(header["premium"].toBool(), premium);
    }

    // The form comes back at once from the user already held. The membership refresh is not part
    // of that result, so the test waits for its console line before it checks the call.
    void openingFillsTheFormAndVerifiesTheMembership()
    {
        _account->currentUser = profileUser("Free");
        ConsoleCapture console(false);
        const QVariantMap form = _controller->loadUserData();
        QCOMPARE(form["name"].toString(), QString("Ann"));
        QCOMPARE(form["email"].toString(), QString("ann@example.com"));
        QTRY_VERIFY(console.contains("[ProfileFragment] Membership verification completed"));
        QCOMPARE(_account->calls, QStringList{"refreshUserData"});
    }

    void aSaveStoresTheTrimmedTextsLocally()
    {
        _account->currentUser = profileUser("Free");
        QSignalSpy saved(_controller.get(), &ProfileController::profileSaved);
        runTask(_controller->_updateProfile("  a", " b@c.de "));
        QTRY_COMPARE(_account->calls, QStringList{"updateUser:a:b@c.de"});
        QCOMPARE(_account->currentUser->id, QString("7"));
        QCOMPARE(saved.count(), 1);
        QCOMPARE(notices(), QStringList{"notice:green:4000:Profile updated successfully"});
    }

    // No user is set here, so there is nothing to update: the account isn't called, the saved
    // signal stays silent and a single notice appears, whose wording is left unchecked.
    void aSaveWithoutAUserKeepsTheForm()
    {
        QSignalSpy saved(_controller.get(), &ProfileController::profileSaved);
        runTask(_controller->_updateProfile("Ann", "a@b.cd"));
        QVERIFY(_account->calls.isEmpty());
        QCOMPARE(saved.count(), 0);
        QCOMPARE(notices().size(), 1);
    }

    void aPasswordChangeReportsItsOutcome_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("notice");
        QTest::newRow("changed") << true << "" << "notice:green:4000:Password changed successfully";
        QTest::newRow("refused, the server's text") << false << "Current password is incorrect"
                                                    << "notice:red:4000:Current password is incorrect";
        QTest::newRow("refused, no text") << false << "" << "notice:red:4000:Failed to change password";
    }

    void aPasswordChangeReportsItsOutcome()
    {
        QFETCH(bool, answer);
        QFETCH(QString, message);
        QFETCH(QString, notice);
        _account->answer = answer;
        // With no text scripted, a refusal falls back to the controller's own "Failed to change
        // password".
        if (!message.isEmpty())
            _account->message = message;
        QSignalSpy changed(_controller.get(), &ProfileController::passwordChanged);
        ConsoleCapture console(false);
        runTask(_controller->_changePassword("Old1234!", "New1234!"));
        QCOMPARE(_account->calls, QStringList{"changePassword:Old1234!:New1234!"});
        QCOMPARE(notices(), QStringList{notice});
        // The signal belongs to success alone; a refusal brings just the notice.
        QCOMPARE(changed.count(), answer ? 1 : 0);
        // "1234!" ends both the old and the new password, so one search shows that neither was
        // written to the console.
        QVERIFY(!console.text().contains("1234!"));
    }

    void aRefreshIsFollowedByItsNotice()
    {
        // The notice follows the screen's language. The account call is refreshUser, not the
        // refreshUserData made on opening.
        _screen.languageCode = "zh";
        runTask(_controller->_refreshAccount());
        QCOMPARE(_account->calls, QStringList{"refreshUser"});
        QCOMPARE(notices(), QStringList{"notice:green:4000:账户刷新成功"});
    }

    void theSignOutWaitsForItsConfirmation_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("signInRequests");
        QTest::newRow("confirmed") << QVariant(true) << QStringList{"logout"} << 1;
        QTest::newRow("cancelled") << QVariant(false) << QStringList{} << 0;
        QTest::newRow("closed outside") << QVariant() << QStringList{} << 0;
    }

    void theSignOutWaitsForItsConfirmation()
    {
        QFETCH(QVariant, answer);
        QFETCH(QStringList, calls);
        QFETCH(int, signInRequests);
        // A dialog closed outside is played by scripting no answer, and it must count as a cancel.
        if (answer.isValid())
            _screen.dialogs->answers["profileLogout"] = {answer};
        QSignalSpy signIn(_controller.get(), &ProfileController::signInRequested);
        runTask(_controller->_logout());
        // The dialog has to be the first entry in the cancelled rows as well, which shows that the
        // question was really asked.
        QCOMPARE(_screen.script->log.first(), QString("dialog:profileLogout"));
        QCOMPARE(_account->calls, calls);
        QCOMPARE(signIn.count(), signInRequests);
    }

    void aSignOutWhoseTabWentDoesNotNavigate()
    {
        _screen.dialogs->answers["profileLogout"] = {true};
        // Ends the view as the dialog appears, so the confirmed sign-out carries on with no tab
        // left to navigate from.
        _screen.script->endViewAt = "dialog:profileLogout";
        _account->hold = true;
        QSignalSpy signIn(_controller.get(), &ProfileController::signInRequested);
        _controller->logout();
        _account->release.complete();
        // The sign-out still reaches the account: once confirmed, it doesn't depend on the tab
        // being there.
        QTRY_COMPARE(_account->calls, QStringList{"logout"});
        // Lets a late signal arrive before the count; without this a zero might merely be too
        // early.
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(signIn.count(), 0);
    }
};

QV_REGISTER_TEST(ProfileControllerTest)
#include "ProfileControllerTest.moc"
