/*
 * Runs DeviceManagerController against a scripted screen and a fake account. A typical test fills
 * the fake's device list, loads it, scripts the dialog's answer and then compares the account
 * calls, the remaining ids and the notices. Coroutines such as _load() are run through runTask(),
 * whereas remove() may return with its work still pending, so tests that use it have to let the
 * event loop turn. Answers and devices must be set before the step that reads them.
 */
#include "support/FakeAccountActions.h"
#include "support/LoopWaits.h"
#include "support/ScreenFakes.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/account/DeviceManagerController.h"

#include <QTest>

namespace {
// The name is built from the id, so "old" becomes "Device old", the text the confirmation test
// expects.
UserDevice managedDevice(const QString& id, const QString& type = "desktop", bool current = false,
                         std::optional<QString> lastSeen = std::nullopt)
{
    return UserDevice{.id = id, .name = "Device " + id, .deviceType = type, .isCurrent = current, .lastSeen = lastSeen};
}

// Keeps the list's order and its duplicates, so a comparison also shows a twin that was lost or
// left behind.
QStringList managedIds(const DeviceManagerController& controller)
{
    QStringList ids;
    for (const UserDevice& device : controller.devices())
        ids.append(device.id);
    return ids;
}
} // namespace

// The device manager: the icon by the device type, the rows' subtitles, the error only for a
// list call that throws, and a removal behind its confirmation that drops every entry of its id.
class DeviceManagerControllerTest : public QObject
{
    Q_OBJECT

    ScriptedScreen _screen;
    std::shared_ptr<FakeAccountActions> _account;
    std::unique_ptr<DeviceManagerController> _controller;

    QStringList notices() const { return _screen.script->log.filter("notice:"); }

private slots:
    // QTest runs this before each data row too, so no answer, call or notice carries over from one
    // row to the next.
    void init()
    {
        _screen = ScriptedScreen();
        _account = std::make_shared<FakeAccountActions>();
        _controller = std::make_unique<DeviceManagerController>();
        _controller->setSeams({[this](QObject*) { return _screen.context(); }, _account});
    }

    // The controller goes while the screen and account it was given still exist; the next init()
    // replaces both.
    void cleanup() { _controller.reset(); }

    // "First" means the order of the checks, not the place in the text. "iPhone-Android" gives
    // smartphone because android is tried before iphone, and "IPHONE" gives phone_iphone because
    // iphone is tried before the plain phone it contains. Text that matches nothing falls back to
    // laptop_windows, the empty string included.
    void theIconFollowsTheFirstWordTheTypeHolds_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("icon");
        QTest::newRow("android") << "Android" << "smartphone";
        QTest::newRow("android before iphone") << "iPhone-Android" << "smartphone";
        QTest::newRow("iphone in capitals") << "IPHONE" << "phone_iphone";
        QTest::newRow("phone") << "phone" << "smartphone";
        QTest::newRow("mobile before ios") << "ios mobile" << "smartphone";
        QTest::newRow("ios") << "iOS" << "phone_iphone";
        QTest::newRow("ipad") << "iPad" << "phone_iphone";
        QTest::newRow("desktop") << "desktop" << "laptop_windows";
        QTest::newRow("empty") << "" << "laptop_windows";
        QTest::newRow("windows") << "windows" << "laptop_windows";
    }

    void theIconFollowsTheFirstWordTheTypeHolds()
    {
        QFETCH(QString, type);
        QFETCH(QString, icon);
        QCOMPARE(DeviceManagerController::iconFor(type), icon);
    }

    void theSubtitleIsTheLastUseElseTheType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QVariant>("lastSeen");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("last seen") << "desktop" << QVariant("2024-05-01") << false << "Last seen: 2024-05-01";
        QTest::newRow("last seen, Chinese") << "desktop" << QVariant("2024-05-01") << true << "最后使用：2024-05-01";
        // An empty date counts as none, so the type is shown instead of a bare "Last seen: ".
        QTest::newRow("empty last seen") << "android" << QVariant("") << false << "android";
        QTest::newRow("neither") << "" << QVariant() << false << "";
    }

    void theSubtitleIsTheLastUseElseTheType()
    {
        QFETCH(QString, type);
        QFETCH(QVariant, lastSeen);
        QFETCH(bool, chinese);
        QFETCH(QString, subtitle);
        // An invalid QVariant becomes no value, while QVariant("") stays a present but empty
        // string, so the two cases are tested apart.
        const UserDevice device =
            managedDevice("1", type, false, lastSeen.isValid() ? std::optional<QString>(lastSeen.toString()) : std::nullopt);
        QCOMPARE(DeviceManagerController::subtitleOf(device, chinese), subtitle);
    }

    void onlyAThrowingListCallShowsTheError()
    {
        _account->devices = {managedDevice("a")};
        runTask(_controller->_load());
        QCOMPARE(managedIds(*_controller), QStringList{"a"});
        QVERIFY(_controller->error().isEmpty());
        _account->throws = true;
        runTask(_controller->_load());
        QCOMPARE(_controller->error(), QString("Failed to load devices"));
        // A failed load leaves the earlier list standing beside the error.
        QCOMPARE(managedIds(*_controller), QStringList{"a"});
        QVERIFY(!_controller->isLoading());
        _account->throws = false;
        _account->devices = {};
        // A successful load clears the old error, and its empty list replaces the device shown
        // before: having no devices is not an error.
        runTask(_controller->_load());
        QVERIFY(_controller->error().isEmpty());
        QVERIFY(managedIds(*_controller).isEmpty());
    }

    // No row of the current device's id can be removed, the one marked current or a twin of it
    // in the backend's list: either would unregister this computer.
    void theCurrentDevicesIdCannotBeRemoved_data()
    {
        // Index into the device list: row 0 is marked current, row 1 merely shares its id.
        QTest::addColumn<int>("tapped");
        QTest::newRow("the current row") << 0;
        QTest::newRow("another row with its id") << 1;
    }
    void theCurrentDevicesIdCannotBeRemoved()
    {
        QFETCH(int, tapped);
        _account->devices = {managedDevice("me", "desktop", true), managedDevice("me", "android"), managedDevice("other")};
        runTask(_controller->_load());
        _account->calls.clear();
        // A yes lies ready, so a missing answer can't be what stops the removal; the empty log
        // further down shows that the dialog was not even opened.
        _screen.dialogs->answers["removeDevice"] = {true};
        // Both ways in are tried: the id passed to remove() and the row passed straight to
        // _confirmAndRemove().
        _controller->remove("me");
        // Gives work started by remove() a chance to run; an immediate check could pass before it
        // began.
        QVERIFY(LoopWaits::postedEventsDelivered());
        runTask(_controller->_confirmAndRemove(_controller->devices().at(tapped)));
        QVERIFY(_screen.script->log.isEmpty());
        QVERIFY(_account->calls.isEmpty());
        QCOMPARE(managedIds(*_controller), (QStringList{"me", "me", "other"}));
        // The flag goes by id as well, so the twin that isn't marked current reads "no" too.
        QStringList removable;
        for (const QVariant& row : _controller->rows())
            removable.append(row.toMap()["removable"].toBool() ? "yes" : "no");
        QCOMPARE(removable, (QStringList{"no", "no", "yes"}));
        QCOMPARE(_controller->rows().first().toMap()["isCurrent"].toBool(), true);
    }

    void aRemovalAsksFirstAndDropsEveryEntryOfItsId_data()
    {
        // An invalid answer stands for a dialog closed without a choice, an invalid message for a
        // reply that carries no text.
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QVariant>("message");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("shown");
        const QStringList all{"me", "old", "other", "old"};
        // Both "old" entries go after one call. The notice is the controller's own text, not the
        // reply's "Deleted".
        QTest::newRow("removed") << QVariant(true) << true << QVariant("Deleted") << QStringList{"removeDevice:old"}
                                 << QStringList{"me", "other"} << QStringList{"notice:neutral:4000:Device removed"};
        QTest::newRow("refused with a message") << QVariant(true) << false << QVariant("Not authenticated")
                                                << QStringList{"removeDevice:old"} << all
                                                << QStringList{"notice:neutral:4000:Not authenticated"};
        QTest::newRow("refused without one") << QVariant(true) << false << QVariant() << QStringList{"removeDevice:old"} << all
                                             << QStringList{"notice:neutral:4000:Failed to remove device"};
        // The reply is set to succeed here, so the missing confirmation alone keeps the list
        // whole.
        QTest::newRow("cancelled") << QVariant(false) << true << QVariant() << QStringList{} << all << QStringList{};
        QTest::newRow("closed outside") << QVariant() << true << QVariant() << QStringList{} << all << QStringList{};
    }

    void aRemovalAsksFirstAndDropsEveryEntryOfItsId()
    {
        QFETCH(QVariant, answer);
        QFETCH(bool, success);
        QFETCH(QVariant, message);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, shown);
        _account->devices = {managedDevice("me", "desktop", true), managedDevice("old", "android"), managedDevice("other"),
                             managedDevice("old", "ios")};
        runTask(_controller->_load());
        _account->calls.clear();
        if (answer.isValid())
            _screen.dialogs->answers["removeDevice"] = {answer};
        _account->removal = {message.isValid() ? std::optional<QString>(message.toString()) : std::nullopt, success};
        runTask(_controller->_confirmAndRemove(_controller->devices().at(1)));
        QCOMPARE(_screen.dialogs->requests.first().properties["message"].toString(),
                 QString("Remove \"Device old\"? It will need to register again on its next connection."));
        QCOMPARE(_account->calls, calls);
        QCOMPARE(managedIds(*_controller), ids);
        QCOMPARE(notices(), shown);
        // Must be empty after a refusal or a cancel too, since a leftover id would keep other
        // removals blocked.
        QVERIFY(_controller->removingId().isEmpty());
    }

    void aRunningRemovalDisablesTheOthers()
    {
        _account->devices = {managedDevice("a"), managedDevice("b")};
        runTask(_controller->_load());
        // Two answers, so that "b" is not held back for want of one.
        _screen.dialogs->answers["removeDevice"] = {true, true};
        // Keeps the fake's removal pending until the release completes, which leaves "a" running
        // while "b" is tried.
        _account->hold = true;
        _controller->remove("a");
        QTRY_COMPARE(_controller->removingId(), QString("a"));
        _controller->remove("b");
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(_account->calls.filter("removeDevice"), QStringList{"removeDevice:a"});
        _account->release.complete();
        QTRY_VERIFY(_controller->removingId().isEmpty());
        QCOMPARE(managedIds(*_controller), QStringList{"b"});
    }

    void theChineseConfirmationNamesTheDevice()
    {
        QCOMPARE(DeviceManagerController::confirmationText("Ann's PC", true),
                 QString("确定要移除「Ann's PC」吗？该设备下次连接需要重新注册。"));
    }
};

// The .moc include below is needed because a class with Q_OBJECT is defined in this .cpp, and it
// has to come after that class.
QV_REGISTER_TEST(DeviceManagerControllerTest)
#include "DeviceManagerControllerTest.moc"
