#include "app/TrayIcon.h"

#include "app/MainWindow.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QAction>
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

    void aMissingLogoStopsBeforeTheMenu()
    {
        TrayIcon tray(actions());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, tray.initialize(_assets.filePath("nowhere")));
        QVERIFY(!tray.menu());
    }

    void aClickRestoresAMinimisedWindow()
    {
        MainWindow window;
        window.show();
        window.window()->setWindowStates(Qt::WindowMinimized);
        TrayIcon tray({[&window] { window.bringToFront(); }, {}});
        tray.initialize(_assets.path());
        tray.onActivated(QSystemTrayIcon::Trigger);
        QVERIFY(!(window.window()->windowStates() & Qt::WindowMinimized));
        QVERIFY(window.window()->isVisible());
    }
};

QV_REGISTER_TEST(TrayIconTest)
#include "TrayIconTest.moc"
