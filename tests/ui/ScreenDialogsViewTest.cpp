/*
 * Opens dialogs on the live application window through WindowDialogHost and checks that they
 * appear, close and log no QML warning. builders() maps a row name to a function that turns a
 * screen context into a DialogRequest; the data function crosses those names with two languages,
 * and the test runs the host's open as a coroutine, picks out the new popup, closes it and waits
 * for the coroutine to end. Another test holds the requested views against the dialog files of the
 * resource. The window and the warning list outlast a single test, so a test notes what is already
 * there before it opens anything.
 */
#include "models/DeviceLimitResponse.h"
#include "models/Server.h"
#include "models/UserDevice.h"
#include "support/ConsoleCapture.h"
#include "support/LoopWaits.h"
#include "support/ScreenFakes.h"
#include "support/TestRegistry.h"
#include "ui/plans/AlipayPaymentDialogModel.h"
#include "ui/connection/ConnectionFlowTexts.h"
#include "ui/account/DeviceManagerController.h"
#include "ui/home/HomeController.h"
#include "ui/plans/PaymentScreenController.h"
#include "ui/account/ProfileController.h"
#include "ui/QmlViewFixture.h"
#include "ui/servers/ServerListController.h"
#include "ui/settings/SettingsController.h"
#include "ui/account/UserDashboardController.h"
#include "ui/seams/WindowDialogHost.h"

#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <functional>
#include <map>

using ConnectionFlowTexts::Alert;

// Every dialog of the screens opened through the window's dialog host with the very request its
// screen builds (the view and the properties the screen sets, the host's own added), in both
// languages: none may warn, a property the view does not declare included.
class ScreenDialogsViewTest : public QObject
{
    Q_OBJECT

    QmlViewFixture _views;
    // An instance is needed because customDnsRequest() is called on an object, unlike the other
    // controllers' request functions, which are static.
    SettingsController _settings;
    // Owns the model that the latest "order payment" request points to. It has to outlive the
    // dialog, so it is dropped in cleanup(), after the test function has returned.
    std::unique_ptr<AlipayPaymentDialogModel> _orderModel;

    using Builder = std::function<DialogRequest(const ScreenContext&)>;

    // Builds a new map on each call, keyed by the name that becomes the test row. The lambdas hold
    // copies of the sample server, limit and device, so they stay usable after this function
    // returns; the two that capture this need the test object alive.
    std::map<QString, Builder> builders()
    {
        // One server serves three rows: "connect server" and "switch server" differ only in the
        // flag passed to connectRequest().
        const Server server{.id = "7", .name = "Tokyo 01", .countryCode = "JP", .city = "Tokyo", .country = "Japan"};
        DeviceLimitResponse limit;
        limit.message = "Device limit reached";
        limit.currentDevices = 2;
        limit.maxDevices = 2;
        limit.connectedDevices = {{.deviceId = "a", .deviceName = "Office PC"}, {.deviceId = "b", .deviceName = "Laptop"}};
        const UserDevice device{.id = "old", .name = "Old laptop", .deviceType = "desktop"};
        return {
            {"full VPN mode alert", [](const ScreenContext& c) { return ConnectionFlowTexts::alert(Alert::fullVpnMode, c.chinese()); }},
            {"premium check-in alert", [](const ScreenContext& c) { return ConnectionFlowTexts::alert(Alert::premiumCheckin, c.chinese()); }},
            {"premium time used up alert",
             [](const ScreenContext& c) { return ConnectionFlowTexts::alert(Alert::premiumTimeUsedUp, c.chinese()); }},
            {"check-in required alert", [](const ScreenContext& c) { return ConnectionFlowTexts::alert(Alert::checkinRequired, c.chinese()); }},
            {"signed out alert", [](const ScreenContext& c) { return ConnectionFlowTexts::alert(Alert::signedOut, c.chinese()); }},
            {"check-in", [](const ScreenContext&) { return ConnectionFlowTexts::checkinDialog(); }},
            {"device limit", [limit](const ScreenContext&) { return ConnectionFlowTexts::deviceLimitDialog(limit); }},
            {"time limit", [](const ScreenContext&) { return ConnectionFlowTexts::timeLimitDialog(true); }},
            {"upgrade plan", [](const ScreenContext&) { return ConnectionFlowTexts::upgradePlanDialog(); }},
            {"clean cache", [](const ScreenContext& c) { return HomeController::cleanCacheRequest(c.chinese()); }},
            {"device manager", [](const ScreenContext&) { return ProfileController::deviceManagerRequest(); }},
            {"profile sign-out", [](const ScreenContext& c) { return ProfileController::logoutRequest(c); }},
            {"device removal", [device](const ScreenContext& c) { return DeviceManagerController::removalRequest(device, c); }},
            {"premium server", [server](const ScreenContext& c) { return ServerListController::premiumRequiredRequest(server, c.chinese()); }},
            {"connect server", [server](const ScreenContext& c) { return ServerListController::connectRequest(server, false, c.chinese()); }},
            {"switch server", [server](const ScreenContext& c) { return ServerListController::connectRequest(server, true, c.chinese()); }},
            {"routing mode", [](const ScreenContext& c) { return SettingsController::routingModeRequest(c); }},
            {"DNS provider", [](const ScreenContext& c) { return SettingsController::dnsProviderRequest(c); }},
            {"custom DNS", [this](const ScreenContext& c) { return _settings.customDnsRequest(c, "1.1.1.1"); }},
            {"reset app", [](const ScreenContext& c) { return SettingsController::resetAppRequest(c); }},
            {"Zuno information", [](const ScreenContext&) { return UserDashboardController::zunoInfoRequest(); }},
            {"order payment", [this](const ScreenContext& c) { return PaymentScreenController::orderDialogRequest(orderModel(c)); }},
        };
    }

    // Each call replaces the model, so a pointer from an earlier call dangles afterwards. Only one
    // order request may be in use at a time.
    AlipayPaymentDialogModel* orderModel(const ScreenContext& context)
    {
        AlipayPaymentDialogModel::Setup setup;
        setup.orderData = TarvoOrderData{.outTradeNo = "QV1", .payUrl = "https://pay.example.com/o/QV1", .amountCny = 68.5,
                                         .testMode = true, .originalAmount = 10, .discountAmount = 2.5};
        setup.paymentType = "alipay";
        setup.context = context;
        setup.manualTicks = true;
        _orderModel = std::make_unique<AlipayPaymentDialogModel>(std::move(setup));
        return _orderModel.get();
    }

    // The dialog views the host opens, in whichever folder of the views each is: those built on
    // the frame they share, by their files under the views' root without ".qml".
    static QStringList hostedViewFiles()
    {
        // The root has 9 characters, so mid(10) also drops the slash after it and chopped(4) drops
        // ".qml": ":/quorvia/a/XDialog.qml" becomes "a/XDialog".
        const QString root = ":/quorvia";
        // With the multiline option ^ matches at the start of any line, so the root element is
        // found below the imports. An indented ScreenDialog, nested in some other element, does
        // not count.
        const QRegularExpression onTheSharedFrame("^ScreenDialog\\s*\\{", QRegularExpression::MultilineOption);
        QStringList found;
        QDirIterator it(root, {"*Dialog.qml"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && onTheSharedFrame.match(QString::fromUtf8(file.readAll())).hasMatch())
                found.append(file.fileName().mid(root.size() + 1).chopped(4));
        }
        found.sort();
        return found;
    }

    // Searches the window's whole QObject tree. The class is matched by its name, so no private Qt
    // header is needed to recognise a popup.
    static QList<QObject*> popupsIn(QQuickWindow* window)
    {
        QList<QObject*> popups;
        for (QObject* child : window->findChildren<QObject*>())
            if (child->inherits("QQuickPopup"))
                popups.append(child);
        return popups;
    }

    // Starts at the call and runs until the host's open() waits, then sets the flag once the
    // dialog has ended. The request is taken by value and lives in the coroutine, but host and
    // closed are references, so the caller must keep both until closed is true.
    static QCoro::Task<> openUntilClosed(WindowDialogHost& host, DialogRequest request, bool& closed)
    {
        co_await host.open(std::move(request));
        closed = true;
    }

private slots:
    void initTestCase() { _views.install(); }
    void cleanupTestCase() { _views.tearDown(); }
    // Runs after every row, when the test's dialog has been closed and no longer needs the model.
    void cleanup() { _orderModel.reset(); }

    // A dialog added to the views without a row here would go unchecked.
    void everyHostedDialogHasARequest()
    {
        // Only the view names matter here, so one context in the screen's default language is
        // enough.
        QSet<QString> requested;
        ScriptedScreen screen;
        for (const auto& [name, build] : builders())
            requested.insert(build(screen.context()).view);
        const QStringList files = hostedViewFiles();
        // With an empty list the loop below would check nothing and the test would still pass.
        QVERIFY(!files.isEmpty());
        for (const QString& file : files) {
            // Takes the part after the last slash, since requests name a view without its folder:
            // "a/XDialog" gives "XDialog".
            const QString view = file.section('/', -1);
            QVERIFY2(requested.contains(view), qPrintable(view + " is opened by no request of this test"));
            // The host finds each by its name alone, so no other view may have it.
            QCOMPARE(WindowDialogHost::viewFile(view), file);
        }
    }

    void everyDialogOpensAsItsScreenAsksWithoutWarnings_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("language");
        // The 22 builders in two languages make 44 rows, with tags such as "check-in (en)". The
        // row carries the builder's name, not the builder, and the test looks it up again.
        for (const auto& [name, build] : builders())
            for (const char* language : {"en", "zh"})
                QTest::newRow(qPrintable(name + " (" + language + ")")) << name << QString(language);
    }

    void everyDialogOpensAsItsScreenAsksWithoutWarnings()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, language);
        ConsoleCapture console(false);
        QQuickWindow* window = _views.window();
        QVERIFY(window);
        ScriptedScreen screen;
        // The language must be set before context() is taken, because the builders read it from
        // there to choose their texts.
        screen.languageCode = language;
        const DialogRequest request = builders().at(dialog)(screen.context());
        // The frame may hold popups of its own. Remembering them lets the loop below take only a
        // popup that this request has added.
        const QList<QObject*> before = popupsIn(window);
        // The list is shared by the whole process, so warnings from earlier rows would otherwise
        // fail this one.
        QmlViewFixture::warnings().clear();
        WindowDialogHost host(window);
        bool closed = false;
        QCoro::Task<> opening = openUntilClosed(host, request, closed);
        QObject* opened = nullptr;
        // The lambda runs again at each poll until a new popup is fully open. If the host ends
        // without showing one, closed stops the wait at once and opened stays null, which the next
        // check reports with the console text.
        QTRY_VERIFY2(closed || [&] {
            for (QObject* popup : popupsIn(window))
                if (!before.contains(popup) && popup->property("opened").toBool())
                    opened = popup;
            return opened != nullptr;
        }(), qPrintable(console.text()));
        QVERIFY2(opened, qPrintable(console.text() + QmlViewFixture::warnings().join('\n')));
        // Becomes null when the popup is destroyed, which a plain pointer could not show.
        QPointer<QObject> shown = opened;
        QVERIFY(QMetaObject::invokeMethod(opened, "close"));
        // Two separate ends are awaited: the coroutine resuming after the close, and the popup
        // object being deleted. A dialog left behind in the window would fail the second.
        QTRY_VERIFY(closed);
        QTRY_VERIFY(!shown);
        // Lets events posted during the close run first, so that a warning they raise is still
        // counted below.
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n')));
    }

    // The order dialog's "Open App" and "Copy Link": outlined buttons, each with its icon.
    void theOrderDialogsLinkButtonsAreOutlinedWithIcons()
    {
        ConsoleCapture console(false);
        QQuickWindow* window = _views.window();
        QVERIFY(window);
        ScriptedScreen screen;
        WindowDialogHost host(window);
        bool closed = false;
        QCoro::Task<> opening = openUntilClosed(host, builders().at("order payment")(screen.context()), closed);
        QObject* dialog = nullptr;
        // The lookup is repeated at each poll, because the dialog may not exist yet on the first
        // one. The inner assignment keeps the pointer for the checks that follow.
        QTRY_VERIFY((dialog = window->findChild<QObject*>("AlipayPaymentDialog")) && dialog->property("opened").toBool());
        const std::map<QString, QString> icons{{"openPaymentAppButton", "open_in_new"}, {"copyPaymentLinkButton", "content_copy"}};
        for (const auto& [name, icon] : icons) {
            auto* button = dialog->findChild<QQuickItem*>(name);
            QVERIFY2(button, qPrintable(name));
            QCOMPARE(button->property("iconName").toString(), icon);
            auto* background = button->property("background").value<QQuickItem*>();
            QVERIFY(background);
            // border is a grouped property, so it is read as an object and its width from that. A
            // line of at least 1 together with a fill of alpha 0 is what makes the button
            // outlined.
            QVERIFY(background->property("border").value<QObject*>()->property("width").toReal() >= 1);
            QCOMPARE(background->property("color").value<QColor>().alpha(), 0);
        }
        QVERIFY(QMetaObject::invokeMethod(dialog, "close"));
        // The coroutine refers to host and closed, which are locals, so it has to finish before
        // the function returns.
        QTRY_VERIFY(closed);
    }
};

QV_REGISTER_TEST(ScreenDialogsViewTest)
#include "ScreenDialogsViewTest.moc"
