/*
 * Shows QML screens, pages and dialogs in one shared window, sends them key presses and checks
 * what each key led to. The fixture supplies the window and the application state, and visible
 * items are found by object name. Dialogs opened through a WindowDialogHost run in a coroutine
 * that hands the answer back through local variables. Most outcomes arrive through the event loop,
 * so they are polled, not read once. The window, settings and tab index outlive a single test, so
 * tests set the start values they depend on.
 */
#include "models/Server.h"
#include "providers/NavigationProvider.h"
#include "providers/SettingsProvider.h"
#include "providers/LanguageProvider.h"
#include "support/ConsoleCapture.h"
#include "support/ScreenFakes.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/QmlViewFixture.h"
#include "ui/seams/WindowDialogHost.h"
#include "ui/connection/CheckinDialogController.h"
#include "ui/connection/ConnectionFlowTexts.h"
#include "ui/account/DeviceManagerController.h"
#include "ui/account/ProfileController.h"
#include "ui/home/HomeController.h"
#include "ui/settings/SettingsController.h"
#include "ui/plans/AlipayPaymentDialogModel.h"
#include "ui/plans/PaymentScreenController.h"
#include "ui/servers/ServerListController.h"
#include "ui/shell/MainScreenController.h"

#include <QPointer>
#include <QScopeGuard>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

// The forms and pages by keyboard alone: a dialog with a field opens with the field focused,
// Enter submits each form and presses a confirmation's default button, Tab walks a form's
// fields in reading order (and the sign-in card scrolls to the one it reaches), Esc closes a
// dialog and goes back from the registration screen and the two-factor page; the notice after
// a sign-in takes Enter and Space, Enter checks in, Esc closes the order dialog. Tab reaches the
// home tab's Connect button and server card and each option of a choice dialog, which Space
// and Enter then press; Enter confirms every confirmation, Esc leaves every page pushed over
// the tabs.
class FormKeyboardViewTest : public QObject
{
    Q_OBJECT

    QmlViewFixture _views;

    QQuickWindow* window() { return _views.window(); }

    // Looked up by object name on each call. The callers use the result unchecked, so the window
    // must already hold its navigator.
    QObject* navigator() { return window()->findChild<QObject*>("navigator"); }

    QString currentScreen()
    {
        // Without a current item the name is empty, so a polled comparison just fails and is tried
        // again.
        auto* current = navigator()->property("currentItem").value<QObject*>();
        return current ? current->objectName() : QString();
    }

    // Items made by repeaters and popups are in the visual tree only.
    QQuickItem* item(const QString& objectName)
    {
        // Breadth first: items are taken from the front and their children added at the end, so
        // among visible items of the same name the one nearest the root wins.
        QList<QQuickItem*> pending = {window()->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* next = pending.takeFirst();
            // isVisible() also takes the parents into account, so an item inside a hidden page is
            // passed over. A hit therefore means that the item exists and is shown.
            if (next->objectName() == objectName && next->isVisible())
                return next;
            pending.append(next->childItems());
        }
        // Null stands for both missing and hidden. Tests that wait for an item to appear call this
        // again inside QTRY_VERIFY.
        return nullptr;
    }

    // Tab after Tab from where the focus is, until the target (or a part of it) has it.
    bool tabTo(QQuickItem* target, int steps = 60)
    {
        // isAncestorOf() is false for the item itself, so both tests are needed: a button holds
        // the focus itself, while a composite control may pass it to an inner item.
        const auto reached = [this, target] {
            QQuickItem* focused = window()->activeFocusItem();
            return focused && (focused == target || target->isAncestorOf(focused));
        };
        // The focus is tested before each key, so a target that already has it gets no Tab. The
        // step limit ends the walk when the focus goes round without meeting the target.
        for (int step = 0; step < steps && !reached(); ++step)
            QTest::keyClick(window(), Qt::Key_Tab);
        // Asked once more because the last allowed Tab may be the one that arrived.
        return reached();
    }

    // The inner item that takes the typing and holds the active focus. Null for a control without
    // one, such as a button; the field itself must not be null.
    static QQuickItem* inputOf(QQuickItem* field) { return field->findChild<QQuickItem*>("customTextFieldInput"); }

    QString snackBarText()
    {
        // A missing bar reads as an empty message, the same as a bar that has been cleared.
        QObject* bar = window()->findChild<QObject*>("snackBar");
        return bar ? bar->property("message").toString() : QString();
    }

    // The frame shows the screen (the sign-in screen, or what it leads to) once it settled.
    bool showSignIn()
    {
        // The screen name is wrapped in a QVariant because untyped parameters of a QML function
        // are matched by that type.
        QMetaObject::invokeMethod(window(), "replaceWith", Q_ARG(QVariant, QVariant("LoginScreen")));
        // The navigator can name the new screen before its fields are visible, so both are
        // awaited. The result is false if that does not happen within the wait's time limit.
        return QTest::qWaitFor([this] { return currentScreen() == "LoginScreen" && item("loginEmail"); });
    }

    bool showRegistration()
    {
        // The link to the registration form sits on the sign-in screen, so that one has to be up
        // first.
        if (!showSignIn())
            return false;
        QMetaObject::invokeMethod(item("signUpLink"), "clicked");
        // Waiting for busy to clear keeps a later key from arriving while the navigator is still
        // changing screens.
        return QTest::qWaitFor([this] {
            return currentScreen() == "RegisterScreen" && navigator()->property("busy") == false && item("registerName");
        });
    }

    bool press(const QString& objectName)
    {
        // Activates a control by name without mouse events, so neither its position nor the focus
        // matters. False means that the control is missing, hidden or could not be invoked.
        QQuickItem* button = item(objectName);
        if (!button)
            return false;
        // Controls with a tap() function are driven through it. For the others the clicked signal
        // is emitted, which runs the handlers connected to it. indexOfMethod() gives -1 when there
        // is no such function.
        if (button->metaObject()->indexOfMethod("tap()") >= 0)
            return QMetaObject::invokeMethod(button, "tap");
        return QMetaObject::invokeMethod(button, "clicked");
    }

    // The form's field receives the focus, its text and then Enter.
    void enterIn(QQuickItem* field, const QString& text)
    {
        // Falls back to the item itself when it has no inner input, so composite fields and plain
        // inputs can both be passed.
        QQuickItem* input = inputOf(field) ? inputOf(field) : field;
        // The focus has to be set before the key: the window delivers a key to the item with the
        // active focus. The Tab reason makes the item see it as focus gained by keyboard.
        input->forceActiveFocus(Qt::TabFocusReason);
        // Replaces the whole text at once, so an empty string clears the field before Enter.
        input->setProperty("text", text);
        QTest::keyClick(window(), Qt::Key_Return);
    }

    void pressEscape() { QTest::keyClick(window(), Qt::Key_Escape); }

    // The request is taken by value because it has to live in the coroutine while the dialog is
    // open. The host, choice and closed are references, so the caller must keep them alive until
    // the task has ended.
    static QCoro::Task<> openForChoice(WindowDialogHost& host, DialogRequest request, QVariant& choice, bool& closed)
    {
        // Suspends here until the dialog is answered. The choice is stored before closed is set,
        // so a test that has waited for closed can read the choice.
        choice = co_await host.open(std::move(request));
        closed = true;
    }

private slots:
    void initTestCase()
    {
        _views.install();
        // Some tests compare message texts, such as the voucher's "Please enter a voucher code",
        // so the language is fixed before any of them runs.
        runTask(_views.state->languageProvider()->setLocale("en"));
        QVERIFY(window());
        // The tests rely on keyboard focus, which needs an active window. If the window does not
        // become active, this function fails and Qt Test runs none of the test functions.
        window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window()));
    }
    void cleanupTestCase() { _views.tearDown(); }

    void init()
    {
        // The warnings are collected in one list for all tests; clearing it keeps an earlier
        // test's warning from failing this one.
        QmlViewFixture::warnings().clear();
        // An old message left in the bar could satisfy the next test's comparison before its key
        // has done anything.
        if (QObject* bar = window()->findChild<QObject*>("snackBar"))
            bar->setProperty("message", QString());
    }
    // Runs after each test function and each data row, so a QML warning raised on the way fails
    // that row, with the warnings as the failure text.
    void cleanup() { QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n'))); }

    // Enter in any field of the sign-in and registration forms runs their button: the empty
    // form's messages show under its fields.
    void enterSubmitsTheSignInAndRegistrationForms_data()
    {
        QTest::addColumn<bool>("registration");
        QTest::addColumn<QString>("field");
        // The failing field is a different one from the field that gets Enter. An error there
        // shows that the whole form was checked, not just the field that was left.
        QTest::addColumn<QString>("failing");
        QTest::newRow("sign-in, e-mail") << false << "loginEmail" << "loginPassword";
        QTest::newRow("sign-in, password") << false << "loginPassword" << "loginEmail";
        QTest::newRow("registration, name") << true << "registerName" << "registerPassword";
        QTest::newRow("registration, confirmation") << true << "registerConfirmPassword" << "registerEmail";
    }

    void enterSubmitsTheSignInAndRegistrationForms()
    {
        QFETCH(bool, registration);
        QFETCH(QString, field);
        QFETCH(QString, failing);
        ConsoleCapture console(false);
        QVERIFY(registration ? showRegistration() : showSignIn());
        // For the row "sign-in, e-mail" Enter goes to an empty loginEmail, and the error has to
        // show under loginPassword.
        enterIn(item(field), QString());
        QTRY_VERIFY(!item(failing)->property("errorText").toString().isEmpty());
    }

    void enterSubmitsTheResetRequest()
    {
        ConsoleCapture console(false);
        QVERIFY(showSignIn());
        QVERIFY(press("forgotPasswordLink"));
        auto* screen = navigator()->property("currentItem").value<QObject*>();
        // Searched from the current screen through the object tree, because item() walks visual
        // items only and a popup is not one itself.
        QObject* dialog = screen->findChild<QObject*>("forgotPasswordDialog");
        QVERIFY(dialog);
        // A popup counts as opened only after its enter transition, so the key is not sent while
        // it is still appearing.
        QTRY_VERIFY(dialog->property("opened").toBool());
        // The text fails the field's check, so Enter ends in an error message and the dialog stays
        // for the Esc step.
        enterIn(item("resetEmail"), "no-at-sign");
        QTRY_VERIFY(!item("resetEmail")->property("errorText").toString().isEmpty());
        // Esc is its Cancel, although a click outside keeps it open.
        pressEscape();
        // Waits on visible because opened already turns false when the closing begins, while
        // visible holds until the exit transition is over.
        QTRY_VERIFY(!dialog->property("visible").toBool());
    }

    // What is typed right after a dialog with a field opened lands in that field.
    void aDialogWithAFieldOpensWithItFocused_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("password reset") << "forgotPasswordDialog";
        QTest::newRow("custom DNS") << "CustomDnsDialog";
    }

    void aDialogWithAFieldOpensWithItFocused()
    {
        QFETCH(QString, dialog);
        ConsoleCapture console(false);
        // Declared outside the branch so that the settings page lives until the end of the test;
        // inside it, the page would be destroyed before its dialog is checked.
        std::unique_ptr<QObject> tab;
        QString field;
        if (dialog == "forgotPasswordDialog") {
            QVERIFY(showSignIn());
            QVERIFY(press("forgotPasswordLink"));
            field = "resetEmail";
        } else {
            tab = _views.create(":/quorvia/settings/SettingsFragment.qml", {});
            QVERIFY(tab);
            QMetaObject::invokeMethod(tab->findChild<QObject*>("settingsController"), "showCustomDnsDialog");
            field = "customDnsField";
        }
        QObject* opened = nullptr;
        // The assignment sits inside the polled condition, so the lookup is repeated until the
        // dialog exists and has opened.
        QTRY_VERIFY((opened = window()->findChild<QObject*>(dialog)) && opened->property("opened").toBool());
        QQuickItem* input = nullptr;
        QTRY_VERIFY((input = item(field)) != nullptr);
        // No focus is set here on purpose: the keys go to the window, and the text can only arrive
        // in the field if the dialog focused it by itself.
        for (const char key : QByteArray("1.1.1.1"))
            QTest::keyClick(window(), key);
        QTRY_COMPARE(input->property("text").toString(), QString("1.1.1.1"));
        // The screens' dialogs go once closed; the sign-in screen keeps its own.
        QPointer<QObject> shown = opened;
        // The QPointer turns null when the dialog is deleted, so the check below accepts both a
        // dialog that is destroyed and one that is merely hidden.
        pressEscape();
        QTRY_VERIFY(!shown || !shown->property("visible").toBool());
    }

    // Enter in the server list's connect and switch dialogs presses their confirm button, or
    // the button that has the focus.
    void enterPressesTheServerDialogsButton_data()
    {
        QTest::addColumn<bool>("isSwitch");
        QTest::addColumn<bool>("cancelFocused");
        // The answer the dialog should give: true from the confirm button, false when Enter falls
        // on a focused Cancel.
        QTest::addColumn<bool>("expected");
        QTest::newRow("connect") << false << false << true;
        QTest::newRow("switch") << true << false << true;
        QTest::newRow("switch, Cancel focused") << true << true << false;
    }

    void enterPressesTheServerDialogsButton()
    {
        QFETCH(bool, isSwitch);
        QFETCH(bool, cancelFocused);
        QFETCH(bool, expected);
        ConsoleCapture console(false);
        const Server server{.id = "7", .name = "Tokyo 01", .countryCode = "JP", .city = "Tokyo", .country = "Japan"};
        // The host, choice and closed are declared before the task that refers to them, so they
        // are destroyed after it.
        WindowDialogHost host(window());
        QVariant choice;
        bool closed = false;
        // The task has to stay in a local variable: it represents the open dialog, and its end is
        // what sets closed.
        QCoro::Task<> opening = openForChoice(host, ServerListController::connectRequest(server, isSwitch, false), choice, closed);
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = window()->findChild<QObject*>("serverDialog")) && dialog->property("opened").toBool());
        if (cancelFocused)
            item("serverDialogCancel")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window(), Qt::Key_Return);
        QTRY_VERIFY(closed);
        // The choice starts as an invalid QVariant, which does not equal false, so the Cancel row
        // passes only if the dialog really answered with false.
        QCOMPARE(choice, QVariant(expected));
    }

    // The custom DNS address: Enter is Save (its check first), Esc is Cancel.
    void enterSavesTheCustomDnsAddressAndEscCancels()
    {
        ConsoleCapture console(false);
        std::unique_ptr<QObject> tab = _views.create(":/quorvia/settings/SettingsFragment.qml", {});
        QVERIFY(tab);
        QObject* settings = tab->findChild<QObject*>("settingsController");
        QMetaObject::invokeMethod(settings, "showCustomDnsDialog");
        QQuickItem* field = nullptr;
        QTRY_VERIFY((field = item("customDnsField")) != nullptr);
        QObject* dialog = window()->findChild<QObject*>("CustomDnsDialog");
        QTRY_VERIFY(dialog->property("opened").toBool());
        // The first Enter has to be refused: the error shows and the dialog is still open for the
        // second try.
        enterIn(field, "not an address");
        QTRY_VERIFY(!field->property("errorText").toString().isEmpty());
        QVERIFY(dialog->property("opened").toBool());
        enterIn(field, "9.9.9.9");
        // Polled because the setting need not be stored by the time the key press returns.
        QTRY_COMPARE(_views.state->settingsProvider()->customPrimaryDns(), QString("9.9.9.9"));
        QTRY_VERIFY(!window()->findChild<QObject*>("CustomDnsDialog")); // it goes once closed

        // A second opening for the Esc half. The wait above made sure the first dialog is gone, so
        // the lookup below cannot find the old one by the same name.
        QMetaObject::invokeMethod(settings, "showCustomDnsDialog");
        QTRY_VERIFY((dialog = window()->findChild<QObject*>("CustomDnsDialog")) && dialog->property("opened").toBool());
        pressEscape();
        QTRY_VERIFY(!window()->findChild<QObject*>("CustomDnsDialog"));
    }

    void enterAppliesTheVoucher()
    {
        ConsoleCapture console(false);
        std::unique_ptr<QObject> page = _views.create(":/quorvia/plans/PaymentScreenNew.qml", {});
        QVERIFY(page);
        QQuickItem* voucher = item("voucherField");
        QVERIFY(voucher);
        // An empty voucher is answered with a message in the snack bar, which init() cleared, so
        // the text compared next comes from this Enter.
        enterIn(voucher, QString());
        QTRY_COMPARE(snackBarText(), QString("Please enter a voucher code"));
    }

    void enterSavesTheProfileForms_data()
    {
        // The opener is the control that brings up the form; the field is the one that gets Enter
        // and then shows the error.
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QString>("field");
        QTest::newRow("account") << "profileEdit" << "profileNameField";
        QTest::newRow("password") << "profileChangePassword" << "profileNewPassword";
    }

    void enterSavesTheProfileForms()
    {
        QFETCH(QString, opener);
        QFETCH(QString, field);
        ConsoleCapture console(false);
        std::unique_ptr<QObject> tab = _views.create(":/quorvia/account/ProfileFragment.qml", {});
        QVERIFY(tab);
        QVERIFY(press(opener));
        // The form appears only after the opener was pressed, so the field is looked up again
        // until it is visible.
        QQuickItem* input = nullptr;
        QTRY_VERIFY((input = item(field)) != nullptr);
        // An empty value fails the form's check, so the error text shows that Enter ran the save.
        enterIn(input, QString());
        QTRY_VERIFY(!input->property("errorText").toString().isEmpty());
    }

    // Tab after Tab reaches the form's controls in reading order (others, such as a password's
    // eye, may come between), and the card keeps each in view at the window's smallest size.
    void tabWalksTheFormInReadingOrder_data()
    {
        QTest::addColumn<bool>("registration");
        // The first name is where the walk starts; the rest must be reached in exactly this order,
        // the button last.
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("sign-in") << false << QStringList{"loginEmail", "loginPassword", "loginButton"};
        QTest::newRow("registration") << true
                                      << QStringList{"registerName", "registerEmail", "registerPassword",
                                                     "registerConfirmPassword", "registerConsent", "registerButton"};
    }

    void tabWalksTheFormInReadingOrder()
    {
        QFETCH(bool, registration);
        QFETCH(QStringList, fields);
        ConsoleCapture console(false);
        // The smaller size makes the card scroll to show its lower controls. The old size is put
        // back at the end because the window is shared with the other tests.
        const QSize before = window()->size();
        window()->resize(800, 600);
        QVERIFY(registration ? showRegistration() : showSignIn());
        inputOf(item(fields.first()))->forceActiveFocus(Qt::TabFocusReason);
        QStringList reached;
        // Stops once every field but the first was reached, or after 12 Tabs. Sign-in needs two
        // hits and registration five, which leaves room for controls in between.
        for (int step = 0; step < 12 && reached.size() < fields.size() - 1; ++step) {
            QTest::keyClick(window(), Qt::Key_Tab);
            QQuickItem* focused = window()->activeFocusItem();
            QVERIFY(focused);
            // A control matches when it or its inner input has the focus. Anything else, such as a
            // password's eye, matches no name and is passed over without failing.
            for (const QString& name : fields) {
                QQuickItem* field = item(name);
                if (field && (field == focused || inputOf(field) == focused))
                    reached.append(name);
            }
            // The card scrolls the focused control into the window.
            QTRY_VERIFY2(focused->mapToScene({0, 0}).y() >= 0
                             && focused->mapToScene({0, focused->height()}).y() <= window()->height(),
                         qPrintable(focused->objectName()));
        }
        // mid(1) leaves out the field that was focused by hand. For sign-in the walk must give
        // loginPassword, then loginButton; a swapped, missing or repeated field makes the lists
        // differ.
        QCOMPARE(reached, fields.mid(1));
        window()->resize(before);
    }

    void escGoesBackFromTheRegistrationScreen()
    {
        ConsoleCapture console(false);
        QVERIFY(showRegistration());
        // Puts the focus in a text field first, so the test shows that Esc goes back even while an
        // input has the focus.
        inputOf(item("registerEmail"))->forceActiveFocus();
        pressEscape();
        QTRY_COMPARE(currentScreen(), QString("LoginScreen"));
    }

    void escGoesBackFromTheTwoFactorPage()
    {
        ConsoleCapture console(false);
        // Over a screen without a notice of its own (a modal one would take the key first).
        QVERIFY(showSignIn());
        QMetaObject::invokeMethod(window(), "pushView", Q_ARG(QVariant, QVariant("settings/AntiLostFragment.qml")));
        QTRY_COMPARE(currentScreen(), QString("AntiLostFragment"));
        // The current item can change before the transition is over; Esc is sent only once the
        // navigator is idle.
        QTRY_VERIFY(!navigator()->property("busy").toBool());
        pressEscape();
        // The page was pushed over the sign-in screen, so finding that screen again shows that Esc
        // left the page.
        QTRY_COMPARE(currentScreen(), QString("LoginScreen"));
    }
    // The notice every sign-in shows opens with its button focused: Enter, the keypad's Enter
    // and Space answer it, with the box's state.
    void enterAndSpaceAnswerTheNoticeAfterSignIn_data()
    {
        // Keys travel through the data table as int and are cast back to Qt::Key when sent.
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("doNotNotifyAgain");
        QTest::newRow("Return") << int(Qt::Key_Return) << false;
        QTest::newRow("Enter") << int(Qt::Key_Enter) << false;
        QTest::newRow("Space") << int(Qt::Key_Space) << false;
        QTest::newRow("Return, box ticked") << int(Qt::Key_Return) << true;
    }

    void enterAndSpaceAnswerTheNoticeAfterSignIn()
    {
        QFETCH(int, key);
        QFETCH(bool, doNotNotifyAgain);
        ConsoleCapture console(false);
        std::unique_ptr<QObject> screen = _views.create(":/quorvia/shell/MainScreen.qml", {});
        QVERIFY(screen);
        QObject* notice = screen->findChild<QObject*>("ServerSwitchingNotice");
        QVERIFY(notice);
        // The main screen can open this notice by itself. Closing it first gives a known start,
        // and the spy then counts only the answer to the opening below.
        QMetaObject::invokeMethod(notice, "close");
        QTRY_VERIFY(!notice->property("visible").toBool());
        // The signal is named by string because the notice is reached as a plain QObject, with no
        // C++ class here whose member could be given.
        QSignalSpy acknowledged(notice, SIGNAL(acknowledged(bool)));
        QMetaObject::invokeMethod(notice, "open");
        QTRY_VERIFY(notice->property("opened").toBool());
        // The box is set before the key because the signal carries its state as the argument
        // checked below.
        notice->findChild<QObject*>("doNotNotifyAgain")->setProperty("checked", doNotNotifyAgain);
        // Space and Enter act on the focused item, so the key waits until the button has the focus
        // by the dialog's own doing.
        QTRY_COMPARE(window()->activeFocusItem(), item("noticeUnderstood"));
        QTest::keyClick(window(), Qt::Key(key));
        QTRY_COMPARE(acknowledged.size(), 1);
        QCOMPARE(acknowledged.at(0).at(0).toBool(), doNotNotifyAgain);
        QMetaObject::invokeMethod(notice, "close");
    }

    // Enter in the check-in dialog checks in; with Cancel focused it cancels.
    void enterChecksInOnTheCheckinDialog_data()
    {
        QTest::addColumn<bool>("cancelFocused");
        QTest::newRow("Check In Now") << false;
        QTest::newRow("Cancel focused") << true;
    }

    void enterChecksInOnTheCheckinDialog()
    {
        QFETCH(bool, cancelFocused);
        ConsoleCapture console(false);
        WindowDialogHost host(window());
        QVariant choice;
        bool closed = false;
        // The real check-in dialog request is opened, and its controller is given a stand-alone
        // check-in below, before any key is sent.
        QCoro::Task<> opening = openForChoice(host, ConnectionFlowTexts::checkinDialog(), choice, closed);
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = window()->findChild<QObject*>("CheckinDialog")) && dialog->property("opened").toBool());
        auto* controller = dialog->findChild<CheckinDialogController*>("checkinDialogController");
        QVERIFY(controller);
        int checkins = 0;
        // The first function replaces the check-in call: it counts its runs and grants at once. It
        // refers to the local counter, so the counter has to outlive the dialog.
        controller->setSeams({[&checkins]() -> QCoro::Task<std::optional<CheckinResponse>> {
                                  ++checkins;
                                  CheckinResponse granted;
                                  granted.success = true;
                                  co_return granted;
                              },
                              {}});
        if (cancelFocused)
            item("checkinCancel")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window(), Qt::Key_Return);
        QTRY_VERIFY(closed);
        // Enter must check in exactly once and answer true. With Cancel focused the counter stays
        // at 0 and the answer is false.
        QCOMPARE(checkins, cancelFocused ? 0 : 1);
        QCOMPARE(choice, QVariant(!cancelFocused));
    }

    // Esc on the order dialog is its Close: the dialog goes and the status checks stop.
    void escClosesTheOrderDialogAndStopsItsChecks()
    {
        ConsoleCapture console(false);
        ScriptedScreen screen;
        AlipayPaymentDialogModel::Setup setup;
        setup.orderData = TarvoOrderData{.outTradeNo = "QV1", .payUrl = "https://pay.example.com/o/QV1", .amountCny = 68.5};
        setup.paymentType = "alipay";
        setup.context = screen.context();
        setup.manualTicks = true;
        // The dialog request gets a pointer to this model, so the model is declared before the
        // host and the task and outlives both.
        AlipayPaymentDialogModel model(std::move(setup));
        WindowDialogHost host(window());
        QVariant choice;
        bool closed = false;
        QCoro::Task<> opening = openForChoice(host, PaymentScreenController::orderDialogRequest(&model), choice, closed);
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = window()->findChild<QObject*>("AlipayPaymentDialog")) && dialog->property("opened").toBool());
        // Makes sure the checks are running before Esc; otherwise finding them stopped afterwards
        // would prove nothing.
        QVERIFY(model.isPolling());
        QSignalSpy finished(&model, &AlipayPaymentDialogModel::finished);
        pressEscape();
        QTRY_VERIFY(closed);
        // One finish and no more, although both the key and the closing dialog could lead to it.
        QCOMPARE(finished.size(), 1);
        QVERIFY(!model.isPolling());
        QVERIFY(!model.isShown());
    }
    // Tab reaches the home tab's Connect button and its server card; Space and Enter press
    // them as a click does.
    void tabReachesHomesConnectButtonAndServerCard_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        QTest::newRow("Connect, Space") << "connectionButton" << int(Qt::Key_Space);
        QTest::newRow("Connect, Return") << "connectionButton" << int(Qt::Key_Return);
        QTest::newRow("server card, Space") << "selectedServerCard" << int(Qt::Key_Space);
        QTest::newRow("server card, keypad Enter") << "selectedServerCard" << int(Qt::Key_Enter);
    }

    void tabReachesHomesConnectButtonAndServerCard()
    {
        QFETCH(QString, control);
        QFETCH(int, key);
        ConsoleCapture console(false);
        NavigationProvider* navigation = _views.state->navigationProvider();
        // Starting from tab 0 makes the later change to tab 1 the work of the key press.
        navigation->setIndex(0);
        std::unique_ptr<QObject> home = _views.create(":/quorvia/home/HomeFragment.qml", {});
        QVERIFY(home);
        auto* page = qobject_cast<QQuickItem*>(home.get());
        // The page is created on its own, with no surrounding screen to size it, so it is given
        // the window's size to lay its items out.
        page->setSize(window()->size());
        QQuickItem* target = nullptr;
        QTRY_VERIFY((target = item(control)) != nullptr);
        // The walk starts from the page itself, so what had the focus before does not decide how
        // many Tabs are needed.
        page->forceActiveFocus();
        QVERIFY(tabTo(target));
        QTest::keyClick(window(), Qt::Key(key));
        // The two controls show their effect in different places: the button writes a console line
        // when tapped, and the card switches to tab 1.
        if (control == "connectionButton") {
            QTRY_VERIFY(console.contains("ConnectionButton: _handleTap called."));
            // The line must appear exactly once: a key handled by both the button and an item
            // around it would count as two taps.
            QCOMPARE(std::count_if(console.lines().begin(), console.lines().end(),
                                   [](const QString& line) { return line.contains("_handleTap called"); }),
                     1);
        } else {
            QTRY_COMPARE(navigation->currentIndex(), 1);
        }
        // The provider is shared with the other tests, so the index goes back to the first tab.
        navigation->setIndex(0);
    }

    // Tab reaches every option of the settings' choice dialogs, and Space or Enter chooses
    // the focused one.
    void tabReachesEachOptionOfAChoiceDialog_data()
    {
        QTest::addColumn<QString>("opener");
        // Each chosen value differs from the start value set in the test, so the final comparison
        // can pass only if the key changed the setting.
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<int>("key");
        QTest::newRow("routing mode, Space") << "showRoutingModeDialog" << "global" << int(Qt::Key_Space);
        QTest::newRow("routing mode, Return") << "showRoutingModeDialog" << "global" << int(Qt::Key_Return);
        QTest::newRow("DNS provider, keypad Enter") << "showDnsDialog" << "cloudflare" << int(Qt::Key_Enter);
    }

    void tabReachesEachOptionOfAChoiceDialog()
    {
        QFETCH(QString, opener);
        QFETCH(QString, chosen);
        QFETCH(int, key);
        ConsoleCapture console(false);
        SettingsProvider* settings = _views.state->settingsProvider();
        runTask(settings->setRoutingMode("smart"));
        runTask(settings->setDnsProvider("google"));
        ScriptedScreen screen;
        // This request is built only to read the list of options; the dialog under test is opened
        // by the page's own controller.
        const DialogRequest request = opener == "showRoutingModeDialog" ? SettingsController::routingModeRequest(screen.context())
                                                                         : SettingsController::dnsProviderRequest(screen.context());
        QStringList options;
        // The options' object names are the prefix plus the value, so "global" is looked for as
        // "option_global".
        for (const QVariant& option : request.properties.value("options").toList())
            options << "option_" + option.toMap().value("value").toString();
        std::unique_ptr<QObject> tab = _views.create(":/quorvia/settings/SettingsFragment.qml", {});
        QVERIFY(tab);
        QMetaObject::invokeMethod(tab->findChild<QObject*>("settingsController"), opener.toLatin1());
        QPointer<QObject> dialog;
        QTRY_VERIFY((dialog = window()->findChild<QObject*>("SettingsRadioDialog")) && dialog->property("opened").toBool());
        QStringList reached;
        // With three options this allows ten Tabs, enough to go round more than once with other
        // controls in between. It stops early when all were seen.
        for (int step = 0; step < 2 * options.size() + 4 && reached.size() < options.size(); ++step) {
            // The focus is read before each Tab, so the option focused when the dialog opens
            // counts too.
            const QString focused = window()->activeFocusItem() ? window()->activeFocusItem()->objectName() : QString();
            if (options.contains(focused) && !reached.contains(focused))
                reached << focused;
            QTest::keyClick(window(), Qt::Key_Tab);
        }
        // Both lists are sorted because the test asks that every option is reached, not in which
        // order.
        reached.sort();
        options.sort();
        QCOMPARE(reached, options);
        QVERIFY(tabTo(item("option_" + chosen)));
        QTest::keyClick(window(), Qt::Key(key));
        // The QPointer turns null once the dialog is destroyed, so this waits for it to be gone
        // and not merely hidden.
        QTRY_VERIFY(!dialog);
        QTRY_COMPARE(opener == "showRoutingModeDialog" ? settings->routingMode() : settings->dnsProvider(), chosen);
        // Puts the shared settings back to the values the test started from.
        runTask(settings->setRoutingMode("smart"));
        runTask(settings->setDnsProvider("google"));
    }

    // Enter presses the confirming button of every confirmation, the drawer's sign-out too.
    void enterPressesTheConfirmationsDefaultButton_data()
    {
        QTest::addColumn<QString>("confirmation");
        QTest::newRow("reset app") << "resetApp";
        QTest::newRow("sign-out on the account tab") << "profileLogout";
        QTest::newRow("device removal") << "removeDevice";
        QTest::newRow("clean server cache") << "cleanCache";
        QTest::newRow("sign-out in the drawer") << "drawerLogout";
    }

    void enterPressesTheConfirmationsDefaultButton()
    {
        QFETCH(QString, confirmation);
        ConsoleCapture console(false);
        QVERIFY(showSignIn());
        // This row takes its own path because the dialog belongs to the main screen and answers
        // through a signal, while the others are opened through a host.
        if (confirmation == "drawerLogout") {
            // The main screen in the frame, without the notice it opens after a sign-in: the
            // sign-out it confirms goes back to the sign-in.
            PreferenceStore& prefs = AuthProviderFixture::prefs();
            const QString key = QString::fromLatin1(MainScreenController::hideNoticeKey);
            const std::optional<bool> hidden = prefs.getBool(key);
            // Runs on every way out, a failed check included. A key that had no value before is
            // removed, so "never set" is not turned into a stored false.
            const auto restore = qScopeGuard([&prefs, key, hidden] { hidden ? prefs.setBool(key, *hidden) : prefs.remove(key); });
            prefs.setBool(key, true);
            QMetaObject::invokeMethod(window(), "replaceWith", Q_ARG(QVariant, QVariant("MainScreen")));
            QTRY_COMPARE(currentScreen(), QString("MainScreen"));
            QObject* screen = navigator()->property("currentItem").value<QObject*>();
            QObject* dialog = screen->findChild<QObject*>("LogoutDialog");
            QVERIFY(dialog);
            QSignalSpy answered(dialog, SIGNAL(answered(bool)));
            QMetaObject::invokeMethod(dialog, "open");
            QTRY_VERIFY(dialog->property("opened").toBool());
            QTest::keyClick(window(), Qt::Key_Return);
            // The answer is checked first, then its effect: the frame goes from the main screen
            // back to the sign-in screen.
            QTRY_COMPARE(answered.size(), 1);
            QCOMPARE(answered.at(0).at(0).toBool(), true);
            QTRY_COMPARE(currentScreen(), QString("LoginScreen"));
            return;
        }
        ScriptedScreen screen;
        const ScreenContext context = screen.context();
        const UserDevice device{.id = "d1", .name = "Office PC"};
        // The last branch takes any name not matched before it, which in this table is cleanCache.
        const DialogRequest request = confirmation == "resetApp"        ? SettingsController::resetAppRequest(context)
                                      : confirmation == "profileLogout" ? ProfileController::logoutRequest(context)
                                      : confirmation == "removeDevice"  ? DeviceManagerController::removalRequest(device, context)
                                                                        : HomeController::cleanCacheRequest(false);
        WindowDialogHost host(window());
        QVariant choice;
        bool closed = false;
        QCoro::Task<> opening = openForChoice(host, request, choice, closed);
        // The common confirmation's object name starts with a small letter, unlike its view name;
        // the other dialogs are looked up by the view name itself.
        const QString view = request.view == "ConfirmDialog" ? "confirmDialog" : request.view;
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = window()->findChild<QObject*>(view)) && dialog->property("opened").toBool());
        QTest::keyClick(window(), Qt::Key_Return);
        QTRY_VERIFY(closed);
        QCOMPARE(choice, QVariant(true));
    }

    // Esc leaves each page pushed over the tabs as its back arrow does.
    void escLeavesThePagesPushedOverTheTabs_data()
    {
        QTest::addColumn<QString>("page");
        // The object name the pushed page reports as the current screen, which need not match its
        // path.
        QTest::addColumn<QString>("screen");
        QTest::newRow("checkout") << "plans/PaymentScreenNew.qml" << "PaymentScreenNew";
        QTest::newRow("connection diagnostics") << "help/VpnDiagnosticScreen.qml" << "VpnDiagnosticScreen";
        QTest::newRow("user dashboard") << "account/UserDashboardScreen.qml" << "UserDashboardScreen";
    }

    void escLeavesThePagesPushedOverTheTabs()
    {
        QFETCH(QString, page);
        QFETCH(QString, screen);
        ConsoleCapture console(false);
        // The sign-in screen serves as the base below the pushed page, so returning to it is the
        // sign that Esc left the page.
        QVERIFY(showSignIn());
        QVariant pushed;
        // The return type has to be given as QVariant for the QML function to be matched. Only the
        // push matters here, so the returned value is not looked at.
        QMetaObject::invokeMethod(window(), "pushPageForResult", Q_RETURN_ARG(QVariant, pushed), Q_ARG(QVariant, page),
                                  Q_ARG(QVariant, QVariantMap{}));
        QTRY_COMPARE(currentScreen(), screen);
        QTRY_VERIFY(!navigator()->property("busy").toBool());
        pressEscape();
        QTRY_COMPARE(currentScreen(), QString("LoginScreen"));
    }
};

// Registers the class with the test runner. The .moc include after it is needed because a class
// with Q_OBJECT is defined in a .cpp file.
QV_REGISTER_TEST(FormKeyboardViewTest)
#include "FormKeyboardViewTest.moc"
