/*
 * Loads the real home view and checks the selected server's card as it is drawn. The fake VPN
 * control is given a premium server and a flag telling whether it was kept for lack of a free one,
 * and then the view is created and its items are found by object name. The view fixture is shared
 * by all rows, so each one puts the server, the flag and the language back afterwards.
 */
#include "providers/LanguageProvider.h"
#include "support/FakeShellVpnControl.h"
#include "support/LoopWaits.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/QmlViewFixture.h"

#include <QQuickItem>
#include <QTest>

// The home tab's card of the selected server as drawn: its name, and the line that tells a
// free account why it stays on a premium server it did not pick.
class HomeServerCardViewTest : public QObject
{
    Q_OBJECT

    QmlViewFixture _views;

    // Asks the state for its VPN control before reading the fixture's pointer. Keep the two in
    // this order.
    FakeShellVpnControl* vpn()
    {
        _views.state->vpnControl();
        return _views.shell.vpn;
    }

    static Server premiumServer()
    {
        Server server{.id = "2", .name = "Singapore 1", .countryCode = "SG"};
        server.isPremium = true;
        return server;
    }

private slots:
    void initTestCase() { _views.install(); }
    void cleanupTestCase() { _views.tearDown(); }
    // The list of QML warnings is shared, so it is emptied first. Otherwise a warning from an
    // earlier row would fail this one.
    void init() { QmlViewFixture::warnings().clear(); }
    void cleanup()
    {
        vpn()->premiumKeptWithoutFreeServer = false;
        vpn()->selected.reset();
        runTask(_views.state->languageProvider()->setLocale("en"));
    }

    void aKeptPremiumServerSaysWhyInTheUiLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("note");
        QTest::newRow("kept, English") << "en" << true
                                       << "No free server is listed right now, so this premium server stays selected. "
                                          "Check in for your daily 60 minutes on it, or choose a free server once one is listed.";
        QTest::newRow("kept, Chinese") << "zh" << true
                                       << "当前列表中没有免费服务器，因此仍保留此付费服务器。可签到获取每日60分钟使用时间，或待列表中有免费服务器时再选择。";
        // The same premium server, but chosen by the user: the explanation must be empty and
        // hidden.
        QTest::newRow("picked") << "en" << false << "";
    }
    void aKeptPremiumServerSaysWhyInTheUiLanguage()
    {
        QFETCH(QString, language);
        QFETCH(bool, kept);
        QFETCH(QString, note);
        runTask(_views.state->languageProvider()->setLocale(language));
        vpn()->selected = premiumServer();
        vpn()->premiumKeptWithoutFreeServer = kept;
        // The fields were set directly on the fake, so the change has to be announced by hand.
        emit vpn()->changed();
        QString error;
        std::unique_ptr<QObject> home = _views.create(":/quorvia/home/HomeFragment.qml", {}, &error);
        QVERIFY2(home, qPrintable(error));
        auto* line = home->findChild<QQuickItem*>("selectedServerNote");
        QVERIFY(line);
        // Retried for a while, since the text may settle only after the event loop has run.
        QTRY_COMPARE(line->property("text").toString(), note);
        QCOMPARE(line->isVisible(), kept);
        QCOMPARE(home->findChild<QObject*>("selectedServerName")->property("text").toString(), QString("Singapore 1"));
        // A broken binding often only logs a warning, so the row also fails on any QML warning and
        // prints the list.
        QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n')));
    }
};

QV_REGISTER_TEST(HomeServerCardViewTest)
#include "HomeServerCardViewTest.moc"
