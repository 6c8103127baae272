#include "providers/LanguageProvider.h"
#include "storage/PreferenceStore.h"
#include "support/ConsoleCapture.h"
#include "support/LoopWaits.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/QmlViewFixture.h"
#include "ui/shell/MainScreenController.h"
#include "ui/state/QuorviaAppState.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

// The main screen in the window, reached as a restart with a saved session reaches it (the
// splash restores the session, the server-switching notice opens): what the notice holds back
// and where it stands, and the clicks after it.
class MainScreenViewTest : public QObject
{
    Q_OBJECT

    QmlViewFixture _views;

    QQuickWindow* window() { return _views.window(); }
    QObject* navigator() { return window()->findChild<QObject*>("navigator"); }
    QQuickItem* currentPage() { return navigator()->property("currentItem").value<QQuickItem*>(); }

    // The main screen at the bottom of the stack, whatever is pushed over it.
    QQuickItem* mainScreen()
    {
        QQuickItem* bottom = nullptr;
        QMetaObject::invokeMethod(navigator(), "get", Q_RETURN_ARG(QQuickItem*, bottom), Q_ARG(int, 0));
        return bottom && bottom->objectName() == "MainScreen" ? bottom : nullptr;
    }
    MainScreenController* controller() { return mainScreen() ? mainScreen()->findChild<MainScreenController*>() : nullptr; }
    QObject* notice() { return mainScreen() ? mainScreen()->findChild<QObject*>("ServerSwitchingNotice") : nullptr; }
    QObject* updateDialog() { return window()->findChild<QObject*>("UpdateDialog"); }

    static UpdateInfo sampleUpdate()
    {
        UpdateInfo info;
        info.currentVersion = "1.0.152";
        info.latestVersion = "1.0.200";
        info.updateAvailable = true;
        info.updateUrl = "https://127.0.0.1/setup.exe";
        return info;
    }

    void click(QQuickItem* item)
    {
        QVERIFY(item);
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre);
    }

    // A main screen whose notice has opened: the first one is the one the restart shows, each
    // later one a new main screen, as after a sign-in.
    void showMainScreenWithItsNotice()
    {
        QVERIFY(window());
        QTRY_VERIFY_WITH_TIMEOUT(currentPage() && currentPage()->objectName() == "MainScreen", 10000);
        if (!notice()->property("opened").toBool()) {
            QMetaObject::invokeMethod(window(), "replaceWith", Q_ARG(QVariant, QVariant("MainScreen")));
            QTRY_VERIFY(currentPage() && currentPage()->objectName() == "MainScreen" && notice());
        }
        QTRY_VERIFY(notice()->property("opened").toBool());
    }

    void closeNotice()
    {
        if (!notice() || !notice()->property("visible").toBool())
            return;
        QMetaObject::invokeMethod(notice(), "close");
        QTRY_VERIFY(!notice()->property("visible").toBool());
    }

    // The checkout of a plan pushed over the main screen, as its Buy button does.
    void pushCheckout()
    {
        const QVariantMap plan{{"id", 2}, {"name", "Premium"}, {"nameCn", "高级版"}, {"price", 9.99}};
        QVariant pushed;
        const QVariantMap properties{{"plan", plan}};
        QVERIFY(QMetaObject::invokeMethod(window(), "pushPageForResult", Q_RETURN_ARG(QVariant, pushed),
                                          Q_ARG(QVariant, QString("plans/PaymentScreenNew.qml")), Q_ARG(QVariant, properties)));
        QTRY_VERIFY(navigator()->property("depth").toInt() == 2 && !navigator()->property("busy").toBool());
    }

private slots:
    void initTestCase()
    {
        _views.install();
        runTask(_views.state->languageProvider()->setLocale("en"));
        PreferenceStore::instance().remove(MainScreenController::hideNoticeKey);
        // The session an earlier run saved: the splash restores it and shows the main screen.
        AuthProviderFixture::storeSessionFile(AuthProviderFixture::protect(AuthProviderFixture::token));
        _views.shell.auth.backend->setAnswer(AuthProviderFixture::profilePath(),
                                             FakeBackend::Answer::json(AuthProviderFixture::profileAnswer()));
    }
    void cleanupTestCase() { _views.tearDown(); }

    void init() { QmlViewFixture::warnings().clear(); }

    void cleanup()
    {
        PreferenceStore::instance().remove(MainScreenController::hideNoticeKey);
        if (QObject* dialog = updateDialog()) {
            QMetaObject::invokeMethod(dialog, "close");
            QTRY_VERIFY(!updateDialog());
        }
        closeNotice();
        while (navigator() && navigator()->property("depth").toInt() > 1)
            QMetaObject::invokeMethod(window(), "closeRoute");
        QTRY_VERIFY(!navigator()->property("busy").toBool());
    }

    // An update found while the notice is open waits for it and comes once it has closed,
    // however it closes.
    void aHeldUpdateOpensOnceTheNoticeCloses_data()
    {
        QTest::addColumn<QString>("closing");
        QTest::newRow("its button clicked") << "click";
        QTest::newRow("Enter") << "enter";
        QTest::newRow("do not notify again, then its button") << "do not notify";
        QTest::newRow("closed by the view") << "close";
    }
    void aHeldUpdateOpensOnceTheNoticeCloses()
    {
        QFETCH(QString, closing);
        ConsoleCapture console(false);
        showMainScreenWithItsNotice();
        _views.state->showUpdateDialog(sampleUpdate());
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY(!updateDialog());
        QVERIFY(console.contains("Another dialog is open, keeping the update until it closes"));

        if (closing == "click") {
            click(notice()->findChild<QQuickItem*>("noticeUnderstood"));
        } else if (closing == "enter") {
            QTest::keyClick(window(), Qt::Key_Return);
        } else if (closing == "do not notify") {
            click(notice()->findChild<QQuickItem*>("doNotNotifyAgain"));
            QTRY_VERIFY(notice()->findChild<QObject*>("doNotNotifyAgain")->property("checked").toBool());
            click(notice()->findChild<QQuickItem*>("noticeUnderstood"));
        } else {
            QMetaObject::invokeMethod(notice(), "close");
        }
        QTRY_VERIFY(!notice()->property("visible").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(updateDialog() && updateDialog()->property("opened").toBool(), 3000);
        QCOMPARE(updateDialog()->property("updateInfo").toMap().value("latestVersion").toString(), QString("1.0.200"));
        QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n')));
    }

    // The notice stands in the middle of the window at every opening, also when it opens again
    // as the window takes the focus back with the checkout pushed over the main screen.
    void theNoticeStandsInTheMiddleOfTheWindow_data()
    {
        QTest::addColumn<bool>("overTheCheckout");
        QTest::newRow("over the main screen") << false;
        QTest::newRow("over the checkout") << true;
    }
    void theNoticeStandsInTheMiddleOfTheWindow()
    {
        QFETCH(bool, overTheCheckout);
        ConsoleCapture console(false);
        showMainScreenWithItsNotice();
        closeNotice();
        if (overTheCheckout)
            pushCheckout();
        // The first return to the foreground after the screen was made does not count.
        controller()->applicationResumed();
        controller()->applicationResumed();
        QTRY_VERIFY(notice()->property("opened").toBool());
        auto* frame = notice()->property("background").value<QQuickItem*>();
        QVERIFY(frame);
        const QPointF centre = frame->mapToScene(QPointF(frame->width() / 2, frame->height() / 2));
        QVERIFY2(qAbs(centre.x() - window()->width() / 2.0) <= 1 && qAbs(centre.y() - window()->height() / 2.0) <= 1,
                 qPrintable(QString("centred at %1,%2 in %3x%4")
                                .arg(centre.x()).arg(centre.y()).arg(window()->width()).arg(window()->height())));
        QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n')));
    }

    // The click after the notice has closed reaches what it lands on: the drawer button opens
    // the drawer at once, after the notice of the sign-in and after the notice that opened again
    // over the checkout when the window took the focus back (the checkout then left).
    void theFirstClickAfterTheNoticeOpensTheDrawer_data()
    {
        QTest::addColumn<bool>("overTheCheckout");
        QTest::newRow("the notice of the sign-in") << false;
        QTest::newRow("the notice again over the checkout") << true;
    }
    void theFirstClickAfterTheNoticeOpensTheDrawer()
    {
        QFETCH(bool, overTheCheckout);
        ConsoleCapture console(false);
        showMainScreenWithItsNotice();
        if (overTheCheckout) {
            closeNotice();
            pushCheckout();
            controller()->applicationResumed();
            controller()->applicationResumed();
            QTRY_VERIFY(notice()->property("opened").toBool());
        }
        click(notice()->findChild<QQuickItem*>("noticeUnderstood"));
        QTRY_VERIFY(!notice()->property("visible").toBool());
        if (overTheCheckout) {
            QMetaObject::invokeMethod(window(), "closeRoute");
            QTRY_VERIFY(navigator()->property("depth").toInt() == 1 && !navigator()->property("busy").toBool());
        }
        QObject* drawer = mainScreen()->findChild<QObject*>("drawer");
        QVERIFY(drawer);
        click(mainScreen()->findChild<QQuickItem*>("menuButton"));
        QTRY_VERIFY(drawer->property("opened").toBool());
        QMetaObject::invokeMethod(drawer, "close");
        QTRY_VERIFY(!drawer->property("visible").toBool());
        QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n')));
    }
};

QV_REGISTER_TEST(MainScreenViewTest)
#include "MainScreenViewTest.moc"
