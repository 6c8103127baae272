/*
 * Drives a TrayIcon without a real click on the tray: a test hands it callbacks, calls initialize
 * with an assets folder, then feeds it activation reasons or triggers its menu entries. Counters
 * raised by the callbacks show what was reached, and the last test wires the click to a real
 * MainWindow instead. The platform and the good logo are made once and shared, while the counters
 * start again for each test.
 */
#include "app/TrayIcon.h"

#include "app/MainWindow.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QAction>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

class TrayIconTest : public QObject
{
    Q_OBJECT

private:
    // The window's root view reads its preferences and services from a platform.
    std::unique_ptr<TestPlatform> _platform;
    QTemporaryDir _assets;
    int _shown = 0;
    int _exits = 0;

    // The first callback answers a request to show the window, the second a request to exit. Each
    // raises its own counter, so a test can tell where an entry or a click was routed.
    TrayIcon::Actions actions()
    {
        return {[this] { ++_shown; }, [this] { ++_exits; }};
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        QVERIFY(QDir(_assets.path()).mkpath("images"));
        QImage logo(16, 16, QImage::Format_ARGB32);
        logo.fill(Qt::blue);
        QVERIFY(logo.save(_assets.filePath("images/logo.png")));
    }

    // Qt Test calls this before each test function and each data row. Without it the exit that
    // eventsReachTheirActions triggers would carry over, and the first logo row would find _exits
    // at 2 instead of 1.
    void init()
    {
        _shown = 0;
        _exits = 0;
    }

    void menuHasShowSeparatorExit()
    {
        TrayIcon tray(actions());
        tray.initialize(_assets.path());
        const QList<QAction*> entries = tray.menu()->actions();
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.at(0)->text(), QString("Show Window"));
        QVERIFY(entries.at(1)->isSeparator());
        QCOMPARE(entries.at(2)->text(), QString("Exit"));
        QVERIFY(entries.at(0)->isEnabled() && entries.at(2)->isEnabled());
        QVERIFY(tray.icon().toolTip().isEmpty());
    }

    void eventsReachTheirActions()
    {
        TrayIcon tray(actions());
        tray.initialize(_assets.path());
        // Of these three activations just the plain click shows the window: the context click and
        // the double click leave _shown at 1.
        tray.onActivated(QSystemTrayIcon::Trigger);
        tray.onActivated(QSystemTrayIcon::Context);
        tray.onActivated(QSystemTrayIcon::DoubleClick);
        QCOMPARE(_shown, 1);
        tray.entry("show_window")->trigger();
        QCOMPARE(_shown, 2);
        QCOMPARE(_exits, 0);
        tray.entry("exit_app")->trigger();
        QCOMPARE(_exits, 1);
    }

    void aMissingOrBrokenLogoStillGivesTheMenu_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not an image") << QByteArray("not a png");
    }

    void aMissingOrBrokenLogoStillGivesTheMenu()
    {
        QFETCH(QByteArray, contents);
        QTemporaryDir assets;
        QVERIFY(QDir(assets.path()).mkpath("images"));
        // The "missing" row carries an empty array, so no file is written and the images folder
        // stays bare.
        if (!contents.isEmpty()) {
            QFile broken(assets.filePath("images/logo.png"));
            QVERIFY(broken.open(QIODevice::WriteOnly));
            broken.write(contents);
        }
        TrayIcon tray(actions());
        const QString warning = tray.initialize(assets.path());
        // initialize reports the bad logo through its return value and still goes on: the icon is
        // not null and both entries work.
        QVERIFY2(warning.startsWith("Tray icon image not found: "), qPrintable(warning));
        QVERIFY(!tray.icon().icon().isNull());
        QVERIFY(tray.entry("show_window") && tray.entry("exit_app"));
        tray.entry("exit_app")->trigger();
        QCOMPARE(_exits, 1);
    }

    void theLogoGivesNoWarning()
    {
        TrayIcon tray(actions());
        QCOMPARE(tray.initialize(_assets.path()), QString());
        QVERIFY(!tray.icon().icon().isNull());
    }

    void aClickRestoresAMinimisedWindow()
    {
        MainWindow window;
        window.show();
        window.window()->setWindowStates(Qt::WindowMinimized);
        // The window is declared before the tray, so it outlives the callback that refers to it.
        // The exit callback stays empty as nothing here triggers it.
        TrayIcon tray({[&window] { window.bringToFront(); }, {}});
        tray.initialize(_assets.path());
        tray.onActivated(QSystemTrayIcon::Trigger);
        QVERIFY(!(window.window()->windowStates() & Qt::WindowMinimized));
        QVERIFY(window.window()->isVisible());
    }
};

QV_REGISTER_TEST(TrayIconTest)
#include "TrayIconTest.moc"
