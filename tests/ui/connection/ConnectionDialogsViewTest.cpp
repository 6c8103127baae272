/*
 * Opens the connect flow's dialogs in the real QML window and checks what each one closes with, by
 * button, mouse and keyboard. open() starts the host's coroutine without waiting for its end and
 * returns the dialog once it is open; the test then acts on it, and closedWith() waits for the
 * result that the coroutine stores in _result. The window, the navigation index and the list of
 * QML warnings are shared by the whole run, so tests close what they open and put the index back.
 * A warning raised during a test fails it in cleanup().
 */
#include "base/Async.h"
#include "models/DeviceLimitResponse.h"
#include "providers/LanguageProvider.h"
#include "providers/NavigationProvider.h"
#include "support/TestCoro.h"
#include "support/ConsoleCapture.h"
#include "support/LoopWaits.h"
#include "support/TestRegistry.h"
#include "ui/connection/CheckinDialogController.h"
#include "ui/connection/ConnectionFlowTexts.h"
#include "ui/QmlViewFixture.h"
#include "ui/settings/SettingsController.h"
#include "ui/seams/WindowDialogHost.h"
#include "ui/seams/WindowNotifier.h"

#include <QPointer>
#include <QQuickItem>
#include <QTest>

// The connect gate's dialogs in the application frame, opened through the window's dialog
// host: each reports the choice it closed with; only the dismissible ones close on a click
// outside; the check-in dialog's buttons are inactive while it runs.
class ConnectionDialogsViewTest : public QObject
{
    Q_OBJECT

    QmlViewFixture _views;
    // Works on the fixture's window, so it is released before the fixture is torn down.
    std::unique_ptr<WindowDialogHost> _host;
    // Has two levels of empty: no value means that the dialog is still open, while a value holding
    // an invalid QVariant means that it closed without a choice.
    std::optional<QVariant> _result;
    // Refers to the fixture's own list, so clearing it here clears what the fixture collects.
    QStringList& _warnings = QmlViewFixture::warnings();

    // Opens the request; the dialog once it is open (nullptr when it never opened).
    QObject* open(DialogRequest request, const char* objectName)
    {
        // Drops the result of an earlier dialog, which closedWith() would otherwise take for this
        // one's.
        _result.reset();
        // The lambda is a temporary that is gone after this statement, while its coroutine runs on
        // until the dialog closes. Host, request and target are therefore passed as parameters,
        // which the coroutine frame keeps, and not as captures, which would die with the lambda.
        Async::fireAndForget([](WindowDialogHost* host, DialogRequest r, std::optional<QVariant>* out) -> QCoro::Task<> {
            *out = co_await host->open(std::move(r));
        }(_host.get(), std::move(request), &_result));
        QObject* dialog = nullptr;
        // Finding the object is not enough: the dialog must also report opened, since keys or
        // clicks sent during its opening could go astray.
        if (!QTest::qWaitFor([&] {
                dialog = _views.window()->findChild<QObject*>(objectName);
                return dialog && dialog->property("opened").toBool();
            }, 5000))
            return nullptr;
        return dialog;
    }

    // Items that repeaters make are in the dialog's visual tree only.
    static QQuickItem* findItem(QObject* dialog, const QString& objectName)
    {
        // The search starts one level above the content item where there is one, so that buttons
        // beside the content, such as those in a footer, are found too. It then goes through the
        // tree level by level. A dialog without a content item gives a single null entry, which is
        // skipped, and the result is nullptr.
        auto* content = dialog->property("contentItem").value<QQuickItem*>();
        QList<QQuickItem*> pending = {content && content->parentItem() ? content->parentItem() : content};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            if (!item)
                continue;
            if (item->objectName() == objectName)
                return item;
            pending.append(item->childItems());
        }
        return nullptr;
    }

    // Works through the object and not the mouse, so the button's place on the screen does not
    // matter. Buttons that define tap() are pressed by it; for the others the clicked signal is
    // emitted.
    static void press(QObject* dialog, const char* objectName)
    {
        QObject* button = findItem(dialog, objectName);
        QVERIFY2(button, objectName);
        if (button->metaObject()->indexOfMethod("tap()") >= 0)
            QMetaObject::invokeMethod(button, "tap");
        else
            QMetaObject::invokeMethod(button, "clicked");
    }

    static bool closesOnAClickOutside(QObject* dialog)
    {
        const int outside = 0x1 | 0x2 | 0x4 | 0x8; // Popup's press and release, outside it and its parent
        // Esc has its own bit, 0x10, outside this mask. A policy of 0x10 gives 0 and counts as
        // closed to outside clicks, while 0x11, Esc plus press outside, gives 1.
        return (dialog->property("closePolicy").toInt() & outside) != 0;
    }

    QVariant closedWith()
    {
        // The text returned on a timeout differs from an invalid QVariant, so a dialog that never
        // closed cannot pass for one that closed without a choice.
        if (!QTest::qWaitFor([this] { return _result.has_value(); }, 5000))
            return QStringLiteral("<still open>");
        return *_result;
    }

private slots:
    void initTestCase()
    {
        _views.install();
        QVERIFY(_views.window());
        _host = std::make_unique<WindowDialogHost>(_views.window());
        // The texts expected below are English, so the language is fixed before the first dialog
        // opens.
        runTask(_views.state->languageProvider()->setLocale("en"));
        // The dialogs' keys are the window's shortcuts: they answer only in the active window.
        _views.window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(_views.window()));
    }
    void cleanupTestCase()
    {
        // The host was built on the fixture's window and must go while that window still exists.
        _host.reset();
        _views.tearDown();
    }
    void init() { _warnings.clear(); }
    // Runs after each test row, so a QML warning fails the row that caused it and is printed in
    // full.
    void cleanup() { QVERIFY2(_warnings.isEmpty(), qPrintable(_warnings.join('\n'))); }

    void anAlertClosesWithThePressedButtonsResult()
    {
        ConsoleCapture console(false);
        QObject* dialog = open(ConnectionFlowTexts::alert(ConnectionFlowTexts::Alert::fullVpnMode, false), "ConnectionFlowDialog");
        QVERIFY(dialog);
        QVERIFY(!closesOnAClickOutside(dialog));
        // The part of the object name after the underscore is the result that the button closes
        // with.
        press(dialog, "dialogButton_restart");
        QCOMPARE(closedWith().toString(), QString("restart"));
    }

    void aDismissibleAlertClosesWithoutAChoiceOnAClickOutside()
    {
        ConsoleCapture console(false);
        QObject* dialog = open(ConnectionFlowTexts::alert(ConnectionFlowTexts::Alert::signedOut, true), "ConnectionFlowDialog");
        QVERIFY(dialog);
        // The point (5, 5) is in the window's corner, away from the dialog. The click must close
        // it without a value, not with the result of one of its buttons.
        QTest::mouseClick(_views.window(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(closedWith(), QVariant());
    }

    // The settings tab's reset confirmation: a destructive choice, drawn in red beside a plain Cancel.
    void theResetConfirmationOffersResetInRed()
    {
        ConsoleCapture console(false);
        QObject* dialog = open(SettingsController::resetAppRequest(ScreenContext{}), "ConnectionFlowDialog");
        QVERIFY(dialog);
        // The buttons are named after their boolean results, and the dialog hands back a real
        // bool, so the comparison at the end is with QVariant(true) and not with a text.
        QQuickItem* reset = findItem(dialog, "dialogButton_true");
        QQuickItem* cancel = findItem(dialog, "dialogButton_false");
        QVERIFY(reset && cancel);
        // The label is the button's content item, and its colour is read from there, not from the
        // button.
        const auto labelColour = [](QQuickItem* button) {
            return button->property("contentItem").value<QQuickItem*>()->property("color").value<QColor>();
        };
        QCOMPARE(labelColour(reset), QColor("#E53935"));
        QVERIFY(labelColour(cancel) != QColor("#E53935"));
        press(dialog, "dialogButton_true");
        QCOMPARE(closedWith(), QVariant(true));
    }

    void theTimeLimitDialogOffersCheckInOnlyWhenPossible_data()
    {
        QTest::addColumn<bool>("canCheckIn");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("check-in possible") << true << QStringList{"checkin", "upgrade", "tomorrow"};
        QTest::newRow("check-in not possible") << false << QStringList{"upgrade", "tomorrow"};
    }

    void theTimeLimitDialogOffersCheckInOnlyWhenPossible()
    {
        QFETCH(bool, canCheckIn);
        QFETCH(QStringList, options);
        ConsoleCapture console(false);
        QObject* dialog = open({"TimeLimitReachedDialog", {{"canCheckIn", canCheckIn}}, false}, "TimeLimitReachedDialog");
        QVERIFY(dialog);
        QVERIFY(!closesOnAClickOutside(dialog));
        // Each option found is stored with its height in the scene, and sorting the pairs orders
        // them from top to bottom. The comparison thus checks both which options are there and how
        // they are arranged, whatever their order in the item tree.
        QList<QPair<qreal, QString>> shown;
        for (const QString& option : QStringList{"checkin", "upgrade", "tomorrow"}) {
            if (QQuickItem* item = findItem(dialog, "timeLimitOption_" + option))
                shown.append({item->mapToScene({0, 0}).y(), option});
        }
        std::sort(shown.begin(), shown.end());
        QStringList order;
        for (const auto& entry : shown)
            order.append(entry.second);
        QCOMPARE(order, options);
        QQuickItem* upgrade = findItem(dialog, "timeLimitOption_upgrade");
        // A real click, unlike press(): the point 20 pixels inside the option is turned into
        // window coordinates first.
        QTest::mouseClick(_views.window(), Qt::LeftButton, {}, upgrade->mapToScene({20, 20}).toPoint());
        QCOMPARE(closedWith().toString(), QString("upgrade"));
    }

    // Every dialog the connect flow opens answers the keyboard as the dialog host opens it:
    // Enter and the keypad's Enter press its default button, Esc closes it as its Cancel
    // (without a choice, which the flow takes as Cancel).
    void enterPressesTheDefaultAndEscCancelsEveryConnectFlowDialog_data()
    {
        QTest::addColumn<QString>("dialogName");
        QTest::addColumn<int>("key");
        QTest::addColumn<QVariant>("result");
        const QList<QPair<QString, QString>> alerts{{"checkinRequired", "checkin"},
                                                    {"premiumCheckin", "checkin"},
                                                    {"premiumTimeUsedUp", "upgrade"},
                                                    {"fullVpnMode", "restart"},
                                                    {"signedOut", "ok"},
                                                    {"TimeLimitReachedDialog", "upgrade"},
                                                    {"UpgradePlanDialog", "say_later"}};
        // Each of the seven dialogs gets three rows, for example "signedOut, Return", "signedOut,
        // keypad Enter" and "signedOut, Esc". The two Enter rows expect the default button's
        // result, the Esc row an invalid value.
        for (const auto& [name, pressed] : alerts) {
            QTest::addRow("%s, Return", qPrintable(name)) << name << int(Qt::Key_Return) << QVariant(pressed);
            QTest::addRow("%s, keypad Enter", qPrintable(name)) << name << int(Qt::Key_Enter) << QVariant(pressed);
            QTest::addRow("%s, Esc", qPrintable(name)) << name << int(Qt::Key_Escape) << QVariant();
        }
        // Only Esc is tried here, because Enter starts a check-in in this dialog instead of
        // closing it; enterChecksInOnTheCheckinDialog() covers that.
        QTest::newRow("CheckinDialog, Esc") << "CheckinDialog" << int(Qt::Key_Escape) << QVariant();
    }

    void enterPressesTheDefaultAndEscCancelsEveryConnectFlowDialog()
    {
        QFETCH(QString, dialogName);
        QFETCH(int, key);
        ConsoleCapture console(false);
        using ConnectionFlowTexts::Alert;
        static const QMap<QString, Alert> alerts{{"checkinRequired", Alert::checkinRequired},
                                                 {"premiumCheckin", Alert::premiumCheckin},
                                                 {"premiumTimeUsedUp", Alert::premiumTimeUsedUp},
                                                 {"fullVpnMode", Alert::fullVpnMode},
                                                 {"signedOut", Alert::signedOut}};
        const bool alert = alerts.contains(dialogName);
        // A name found in the map opens an alert; the others are told apart by their text, and the
        // check-in dialog is what remains. A new dialog name in the table needs its own branch
        // here, or the check-in dialog would be requested for it.
        const DialogRequest request = alert ? ConnectionFlowTexts::alert(alerts.value(dialogName), true)
                                    : dialogName == "TimeLimitReachedDialog" ? ConnectionFlowTexts::timeLimitDialog(true)
                                    : dialogName == "UpgradePlanDialog"      ? ConnectionFlowTexts::upgradePlanDialog()
                                                                             : ConnectionFlowTexts::checkinDialog();
        // The alerts share one object name, while the other dialogs are found under their own. The
        // QPointer turns null if the dialog is deleted after closing, so the last check does not
        // touch a dead object.
        QPointer<QObject> dialog = open(request, alert ? "ConnectionFlowDialog" : qPrintable(dialogName));
        QVERIFY(dialog);
        // The keypad's Enter is a different key code from Return and arrives with the keypad
        // modifier, so it is sent the same way here.
        QTest::keyClick(_views.window(), Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QTEST(closedWith(), "result");
        // The result can arrive before the dialog has left the screen. Waiting for that keeps the
        // next row from finding this dialog under the same name or sending its key to it.
        QTRY_VERIFY(!dialog || !dialog->property("visible").toBool());
    }

    // The time-limit dialog's options are buttons: Tab reaches each, and Enter or Space
    // presses the focused one rather than the default.
    void aFocusedTimeLimitOptionAnswersEnterAndSpace_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void aFocusedTimeLimitOptionAnswersEnterAndSpace()
    {
        QFETCH(int, key);
        ConsoleCapture console(false);
        QObject* dialog = open(ConnectionFlowTexts::timeLimitDialog(true), "TimeLimitReachedDialog");
        QVERIFY(dialog);
        QQuickItem* checkin = findItem(dialog, "timeLimitOption_checkin");
        QVERIFY(checkin);
        // Focus is set directly, with the reason that Tab would give. The dialog's default is
        // "upgrade", so the result "checkin" can only come from the focused option.
        checkin->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(checkin->hasActiveFocus());
        QTest::keyClick(_views.window(), Qt::Key(key));
        QCOMPARE(closedWith().toString(), QString("checkin"));
    }

    void theCheckinDialogIsInactiveWhileItChecksIn()
    {
        ConsoleCapture console(false);
        QObject* dialog = open({"CheckinDialog", {}, false}, "CheckinDialog");
        QVERIFY(dialog);
        auto* controller = dialog->findChild<CheckinDialogController*>("checkinDialogController");
        QVERIFY(controller);
        Async::Completer<> release;
        // The completer is captured by copy, and complete() on the local one still releases the
        // wait, so the copies share their state.
        controller->setSeams({[release]() -> QCoro::Task<std::optional<CheckinResponse>> {
                                  auto waiting = release.wait();
                                  co_await std::move(waiting);
                                  // Only the message is filled in; success keeps its default, and
                                  // the dialog treats the answer as a refusal.
                                  CheckinResponse refused;
                                  refused.message = QStringLiteral("Not today");
                                  co_return refused;
                              },
                              {}});
        press(dialog, "checkinNow");
        QObject* cancel = dialog->findChild<QObject*>("checkinCancel");
        QObject* now = dialog->findChild<QObject*>("checkinNow");
        // The two buttons show the busy state differently: Cancel is disabled, while the check-in
        // button turns inactive and shows its spinner.
        QTRY_VERIFY(!cancel->property("enabled").toBool());
        QVERIFY(!now->property("active").toBool());
        QVERIFY(now->findChild<QQuickItem*>("customButtonSpinner")->isVisible());
        release.complete();
        QTRY_VERIFY(cancel->property("enabled").toBool());
        QVERIFY(now->property("active").toBool());
        QVERIFY(dialog->findChild<QQuickItem*>("checkinError")->isVisible());
        QCOMPARE(dialog->findChild<QObject*>("checkinErrorText")->property("text").toString(), QString("Not today"));
        QVERIFY(dialog->property("opened").toBool()); // a failure keeps it open
        press(dialog, "checkinCancel");
        // The Cancel button reports false, whereas Esc closes the same dialog with no value at
        // all.
        QCOMPARE(closedWith(), QVariant(false));
    }

    void purchasePlanShowsThePlansTab()
    {
        ConsoleCapture console(false);
        NavigationProvider* navigation = _views.state->navigationProvider();
        // Starts on a tab other than the plans tab, so that the change to index 2 can be seen.
        navigation->setIndex(6);
        QObject* dialog = open({"DeviceLimitDialog", {{"response", QVariantMap{{"current_devices", 3}, {"max_devices", 2}}}}, true},
                               "DeviceLimitDialog");
        QVERIFY(dialog);
        // Slots are the maximum minus the devices in use, 2 - 3 = -1, and the negative number is
        // shown as it is.
        QCOMPARE(dialog->findChild<QObject*>("deviceLimitSlots")->property("text").toString(), QString("Available slots: -1"));
        press(dialog, "deviceLimitPurchase");
        QCOMPARE(closedWith(), QVariant());
        QCOMPARE(navigation->currentIndex(), 2);
        // The navigation provider belongs to the shared fixture, so the index is put back for the
        // tests that follow.
        navigation->setIndex(0);
    }

    // The device-limit dialog closes without a choice either way, so the keys show in where
    // they lead: Enter and the keypad's Enter press "Purchase Plan" (the plans tab), Esc
    // closes it where it stood.
    void theDeviceLimitDialogAnswersEnterAndEsc_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("tab");
        // The closing value is the same for each key, so the tab tells them apart: 2 after a
        // purchase, 6 where the test started.
        QTest::newRow("Return") << int(Qt::Key_Return) << 2;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << 2;
        QTest::newRow("Esc") << int(Qt::Key_Escape) << 6;
    }
    void theDeviceLimitDialogAnswersEnterAndEsc()
    {
        QFETCH(int, key);
        ConsoleCapture console(false);
        NavigationProvider* navigation = _views.state->navigationProvider();
        navigation->setIndex(6);
        DeviceLimitResponse response;
        response.currentDevices = 3;
        response.maxDevices = 2;
        // Takes the request from ConnectionFlowTexts, so it also covers the way a
        // DeviceLimitResponse is turned into the dialog's properties.
        QPointer<QObject> dialog = open(ConnectionFlowTexts::deviceLimitDialog(response), "DeviceLimitDialog");
        QVERIFY(dialog);
        QTest::keyClick(_views.window(), Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QCOMPARE(closedWith(), QVariant());
        QTEST(navigation->currentIndex(), "tab");
        QTRY_VERIFY(!dialog || !dialog->property("visible").toBool());
        navigation->setIndex(0);
    }

    // Enter on the check-in dialog checks in, as its raised button does (refused here, so the
    // dialog stays open on the refusal).
    void enterChecksInOnTheCheckinDialog_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    }
    void enterChecksInOnTheCheckinDialog()
    {
        QFETCH(int, key);
        ConsoleCapture console(false);
        QObject* dialog = open({"CheckinDialog", {}, false}, "CheckinDialog");
        QVERIFY(dialog);
        auto* controller = dialog->findChild<CheckinDialogController*>("checkinDialogController");
        QVERIFY(controller);
        int checkins = 0;
        // The counter is captured by reference, so the dialog has to be finished with the seam
        // before this function returns; the Cancel at the end closes it.
        controller->setSeams({[&checkins]() -> QCoro::Task<std::optional<CheckinResponse>> {
                                  ++checkins;
                                  CheckinResponse refused;
                                  refused.message = QStringLiteral("Not today");
                                  co_return refused;
                              },
                              {}});
        QTest::keyClick(_views.window(), Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        // Waits, since the key may take a few turns of the event loop to reach the controller; the
        // refusal text is awaited in the same way.
        QTRY_COMPARE(checkins, 1);
        QTRY_COMPARE(dialog->findChild<QObject*>("checkinErrorText")->property("text").toString(), QString("Not today"));
        press(dialog, "checkinCancel");
        QCOMPARE(closedWith(), QVariant(false));
    }

    // The screens' notices reach the frame's snack bar in their colour and for their time.
    void aNoticeShowsInItsColourForItsTime()
    {
        WindowNotifier notifier(_views.window());
        notifier.show("Device limit exceeded", NoticeKind::warning, Millis(4000));
        QObject* bar = _views.window()->findChild<QObject*>("snackBar");
        QTRY_VERIFY(bar->property("opened").toBool());
        QCOMPARE(bar->property("message").toString(), QString("Device limit exceeded"));
        QCOMPARE(bar->property("tint").value<QColor>(), QColor("#FB8C00"));
        // The time is read from the timer's interval, which checks the 4000 ms without waiting for
        // them to pass.
        QCOMPARE(bar->findChild<QObject*>("snackBarTimer")->property("interval").toInt(), 4000);
        // Closes the bar at once, so it does not stay over the dialog of the next test for the
        // rest of its four seconds.
        QMetaObject::invokeMethod(bar, "close");
    }

    void sayLaterClosesTheUpgradeDialog()
    {
        ConsoleCapture console(false);
        QObject* dialog = open({"UpgradePlanDialog", {}, false}, "UpgradePlanDialog");
        QVERIFY(dialog);
        QVERIFY(!closesOnAClickOutside(dialog));
        // Signed out: the failure with Retry at once.
        QTRY_VERIFY(dialog->findChild<QQuickItem*>("upgradePlanFailure")->isVisible());
        // Saying later is a choice with its own value, unlike Esc on this dialog, which closes it
        // with none.
        press(dialog, "upgradePlanSayLater");
        QCOMPARE(closedWith().toString(), QString("say_later"));
    }
};

QV_REGISTER_TEST(ConnectionDialogsViewTest)
#include "ConnectionDialogsViewTest.moc"
