#include "platform/PlatformContext.h"
#include "support/ConsoleCapture.h"
#include "support/FakeUrlLauncher.h"
#include "support/LoopWaits.h"
#include "support/TestRegistry.h"
#include "ui/display/AppTheme.h"
#include "ui/help/HelpController.h"
#include "ui/shell/MainScreenController.h"
#include "ui/shell/QuorviaApp.h"
#include "ui/QmlViewFixture.h"
#include "ui/l10n/AppLocalizations.h"

#include <QDirIterator>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace {
QStringList& qmlWarnings = QmlViewFixture::warnings();
} // namespace

// Loads the application frame and every view of the resource once, on the real state tree:
// any QML warning or unset required property fails.
class QmlViewsViewTest : public QObject
{
    Q_OBJECT

    QmlViewFixture _views;
    QuorviaAppState* _state = nullptr;
    QuorviaApp* _app = nullptr;

    static QStringList views()
    {
        QStringList found;
        QDirIterator it(":/quorvia", {"*.qml"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString view = it.next();
            if (!view.endsWith("/QuorviaApp.qml")) // the frame: theFrameLoadsWithoutWarnings
                found.append(view);
        }
        found.sort();
        return found;
    }

    static QVariantMap sampleUpdate()
    {
        return {{"currentVersion", "1.0.152"}, {"latestVersion", "1.0.200"}, {"updateAvailable", true},
                {"forceUpdate", false},        {"updateUrl", "https://127.0.0.1/setup.exe"},
                {"changelog", "<i>fixes</i>"}, {"releaseDate", "2024-05-01"},  {"fileSize", QVariant()}};
    }

    // The frame, launched by whichever test needs it first, so that each also runs alone.
    QQuickWindow* launchedFrame() { return _app->window() ? _app->window() : _app->launch(); }

private slots:
    void initTestCase()
    {
        _views.install();
        _state = _views.state.get();
        _app = _views.app.get();
    }

    void cleanupTestCase() { _views.tearDown(); }

    void theFrameLoadsWithoutWarnings()
    {
        ConsoleCapture console(false);
        QQuickWindow* window = launchedFrame();
        QVERIFY(window);
        QObject* splash = window->findChild<QObject*>("SplashScreen");
        QVERIFY(splash);
        QTRY_VERIFY(_state->navigatorReady());
        // Every view's context holds the localisation of the UI language.
        QVERIFY(AppLocalizations::of(splash));
        QCOMPARE(AppLocalizations::of(splash)->localeName(), _state->locale());
        QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
    }

    void theFrameFollowsTheDarkModeSetting()
    {
        ConsoleCapture console(false);
        QQuickWindow* window = launchedFrame();
        QVERIFY(window);
        window->show(); // the frame waits for start-up to place and show it
        QVERIFY(QTest::qWaitForWindowExposed(window)); // the transition runs with the frames
        SettingsProvider* settings = _state->settingsProvider();
        runTask(settings->setDarkMode(true));
        QTRY_COMPARE(window->color(), QColor("#1c1b1f")); // after its 200 ms transition
        QVERIFY(AppTheme::instance().dark()); // the cards and raised buttons switch with it
        runTask(settings->setDarkMode(false));
        QTRY_COMPARE(window->color(), QColor(Qt::white));
        QVERIFY(!AppTheme::instance().dark());
        QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
    }

    // The frame opens each update dialog as the opener asks: a forced one ignores outside clicks.
    void aForcedUpdateDialogIgnoresOutsideClicks_data()
    {
        QTest::addColumn<bool>("forced");
        QTest::addColumn<int>("closePolicy");
        QTest::newRow("optional") << false << int(0x01 | 0x10); // CloseOnEscape | CloseOnPressOutside
        QTest::newRow("forced") << true << 0;                    // NoAutoClose
    }

    void aForcedUpdateDialogIgnoresOutsideClicks()
    {
        QFETCH(bool, forced);
        ConsoleCapture console(false);
        qmlWarnings.clear();
        QVariantMap update = sampleUpdate();
        update.insert("forceUpdate", forced);
        QVariant dialog;
        QVERIFY(QMetaObject::invokeMethod(launchedFrame(), "openUpdateDialog", Q_RETURN_ARG(QVariant, dialog),
                                          Q_ARG(QVariant, update), Q_ARG(QVariant, !forced)));
        auto* popup = dialog.value<QObject*>();
        QVERIFY(popup);
        QTEST(popup->property("closePolicy").toInt(), "closePolicy");
        QTRY_VERIFY(popup->property("opened").toBool());
        QMetaObject::invokeMethod(popup, "close");
        QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
    }

    void everyViewLoadsOnceWithoutWarnings_data()
    {
        QTest::addColumn<QString>("view");
        for (const QString& view : views())
            QTest::newRow(qPrintable(view.mid(QString(":/quorvia/").size()))) << view;
    }

    void everyViewLoadsOnceWithoutWarnings()
    {
        QFETCH(QString, view);
        ConsoleCapture console(false);
        qmlWarnings.clear();
        QVariantMap initial;
        if (view.endsWith("/UpdateDialog.qml"))
            initial.insert("updateInfo", sampleUpdate());
        QString error;
        std::unique_ptr<QObject> object = _views.create(view, initial, &error);
        QVERIFY2(object, qPrintable(error));
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
    }

    // A popup lays itself out only once it opens: each dialog of the main screen is opened and
    // closed, and neither may warn (binding loops included).
    void everyMainScreenDialogOpensWithoutWarnings_data()
    {
        QTest::addColumn<QString>("dialog");
        for (const char* name : {"LogoutDialog", "LanguageDialog", "ShareDialog", "ServerSwitchingNotice", "CheckingUpdateDialog"})
            QTest::newRow(name) << QString(name);
    }

    void everyMainScreenDialogOpensWithoutWarnings()
    {
        QFETCH(QString, dialog);
        ConsoleCapture console(false);
        QString error;
        std::unique_ptr<QObject> screen = _views.create(":/quorvia/shell/MainScreen.qml", {}, &error);
        QVERIFY2(screen, qPrintable(error));
        QObject* popup = screen->findChild<QObject*>(dialog);
        QVERIFY(popup);
        // The screen's own first-frame notice may open by itself; start from a closed dialog.
        QMetaObject::invokeMethod(popup, "close");
        QTRY_VERIFY(!popup->property("visible").toBool());
        qmlWarnings.clear();
        QMetaObject::invokeMethod(popup, "open");
        QTRY_VERIFY(popup->property("opened").toBool());
        // Its texts change length with the language while it is open.
        auto* main = screen->findChild<MainScreenController*>();
        QVERIFY(main);
        main->chooseLanguage("zh");
        QVERIFY(LoopWaits::postedEventsDelivered());
        main->chooseLanguage("en");
        QVERIFY(LoopWaits::postedEventsDelivered());
        QMetaObject::invokeMethod(popup, "close");
        QTRY_VERIFY(!popup->property("visible").toBool());
        QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
    }

    // A controller is no item: its view hands its notices to the window through the view's own
    // attachment to it, so each one reaches the frame's snack bar.
    void aViewsNoticeReachesTheWindowsSnackBar_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("timed");
        QTest::newRow("help tab") << ":/quorvia/help/HelpFragment.qml" << "Could not open Telegram" << false;
        QTest::newRow("main screen") << ":/quorvia/shell/MainScreen.qml" << "You are using the latest version" << false;
        QTest::newRow("main screen, timed") << ":/quorvia/shell/MainScreen.qml"
                                            << "The record of the last session's network changes could not be read." << true;
    }

    void aViewsNoticeReachesTheWindowsSnackBar()
    {
        QFETCH(QString, view);
        QFETCH(QString, text);
        QFETCH(bool, timed);
        ConsoleCapture console(false);
        qmlWarnings.clear();
        QString error;
        std::unique_ptr<QObject> object = _views.create(view, {}, &error);
        QVERIFY2(object, qPrintable(error));
        auto* launcher = dynamic_cast<FakeUrlLauncher*>(PlatformContext::current().urlLauncher.get());
        launcher->canOpenAnswer = false;
        if (auto* help = object->findChild<HelpController*>()) {
            help->setLanguageCode("en");
            help->openSupportChat();
        } else if (auto* main = object->findChild<MainScreenController*>()) {
            if (timed)
                emit main->timedSnackBarRequested(text, "orange", 8000);
            else
                emit main->snackBarRequested(text, "green");
        }
        launcher->canOpenAnswer = true;
        QObject* bar = launchedFrame()->findChild<QObject*>("snackBar");
        QTRY_VERIFY(bar->property("opened").toBool());
        QCOMPARE(bar->property("message").toString(), text);
        QMetaObject::invokeMethod(bar, "close");
        QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
    }

    // The notice after a sign-in comes whole with its scrim, never a dimmed screen without it
    // while it fades in.
    void theSignInNoticeShowsWholeWithItsScrim()
    {
        ConsoleCapture console(false);
        QString error;
        std::unique_ptr<QObject> screen = _views.create(":/quorvia/shell/MainScreen.qml", {}, &error);
        QVERIFY2(screen, qPrintable(error));
        QObject* notice = screen->findChild<QObject*>("ServerSwitchingNotice");
        QVERIFY(notice);
        QMetaObject::invokeMethod(notice, "close");
        QTRY_VERIFY(!notice->property("visible").toBool());
        QMetaObject::invokeMethod(notice, "open");
        QVERIFY(notice->property("visible").toBool());
        QCOMPARE(notice->property("opacity").toDouble(), 1.0);
        QVERIFY(notice->property("opened").toBool());
        QMetaObject::invokeMethod(notice, "close");
    }

    // "Check for Updates" of the main screen opens its dialog in the frame.
    void theMainScreensUpdateDialogOpensInTheFrame()
    {
        ConsoleCapture console(false);
        qmlWarnings.clear();
        QString error;
        std::unique_ptr<QObject> screen = _views.create(":/quorvia/shell/MainScreen.qml", {}, &error);
        QVERIFY2(screen, qPrintable(error));
        auto* main = screen->findChild<MainScreenController*>();
        QVERIFY(main);
        emit main->updateDialogRequested(sampleUpdate(), true);
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = launchedFrame()->findChild<QObject*>("UpdateDialog")) && dialog->property("opened").toBool());
        QMetaObject::invokeMethod(dialog, "close");
        QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
    }

    // Every row of the drawer, those of its settings group included, spans the whole list in
    // both languages: so does its highlight, the row's background, whichever row is selected.
    void theDrawersRowsAndTheirHighlightSpanTheList_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "en";
        QTest::newRow("Chinese") << "zh";
    }

    void theDrawersRowsAndTheirHighlightSpanTheList()
    {
        QFETCH(QString, language);
        ConsoleCapture console(false);
        qmlWarnings.clear();
        QString error;
        std::unique_ptr<QObject> screen = _views.create(":/quorvia/shell/MainScreen.qml", {}, &error);
        QVERIFY2(screen, qPrintable(error));
        auto* main = screen->findChild<MainScreenController*>();
        QVERIFY(main);
        main->chooseLanguage(language);
        QObject* drawer = screen->findChild<QObject*>("drawer");
        QVERIFY(drawer);
        QMetaObject::invokeMethod(drawer, "open");
        QTRY_VERIFY(drawer->property("opened").toBool());
        QVERIFY(LoopWaits::postedEventsDelivered());
        auto* list = screen->findChild<QQuickItem*>("drawerEntries");
        QVERIFY(list);
        // A list's rows are in its visual tree only.
        QList<QQuickItem*> rows;
        QList<QQuickItem*> pending{list};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            if (item->objectName() == "drawerEntry")
                rows.append(item);
            pending.append(item->childItems());
        }
        QVERIFY2(rows.size() == main->drawerItems().size(), qPrintable(QString("%1 rows for %2 items").arg(rows.size()).arg(main->drawerItems().size())));
        for (QQuickItem* row : rows) {
            const QString title = row->property("contentItem").value<QQuickItem*>()->childItems().last()->property("text").toString();
            auto* background = row->property("background").value<QQuickItem*>();
            QVERIFY(background);
            QVERIFY2(qAbs(row->width() - list->width()) < 0.5,
                     qPrintable(QString("%1: %2 of %3").arg(title).arg(row->width()).arg(list->width())));
            QVERIFY2(qAbs(background->width() - list->width()) < 0.5, qPrintable(title));
        }
        QMetaObject::invokeMethod(drawer, "close");
        QTRY_VERIFY(!drawer->property("visible").toBool());
        main->chooseLanguage("en");
        QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
    }

    // The two-factor page comes in from a full width to the right over the view below, which
    // stays drawn in its place, and leaves the same way (the stack's own transitions fade and
    // move both pages by half a width).
    void theTwoFactorPageSlidesOverTheViewBelow()
    {
        ConsoleCapture console(false);
        QQuickWindow* window = _views.window();
        QVERIFY(window);
        auto* navigator = window->findChild<QQuickItem*>("navigator");
        QVERIFY(navigator);
        // The splash replaces itself once the session restore has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!window->findChild<QObject*>("SplashScreen"), 10000);
        auto* below = navigator->property("currentItem").value<QQuickItem*>();
        QVERIFY(below);
        qmlWarnings.clear();

        struct Motion
        {
            qreal furthest = 0;
            bool belowStayed = true;
            bool arrived = false;
        };
        // Samples every frame until the page reaches the target or goes (a popped page does).
        const auto follow = [&](QPointer<QQuickItem> page, qreal target) {
            Motion motion;
            motion.arrived = QTest::qWaitFor([&] {
                if (!page)
                    return true;
                motion.furthest = std::max(motion.furthest, page->x());
                // Until the page covers it, the view below is drawn where it was.
                if (page->x() > 0)
                    motion.belowStayed = motion.belowStayed && below->isVisible() && below->x() == 0 && below->opacity() == 1;
                return page->x() == target;
            }, 3000);
            return motion;
        };

        QMetaObject::invokeMethod(window, "pushView", Q_ARG(QVariant, QStringLiteral("settings/AntiLostFragment.qml")));
        auto* page = navigator->property("currentItem").value<QQuickItem*>();
        QVERIFY(page && page != below);
        QCOMPARE(page->objectName(), QString("AntiLostFragment"));
        const Motion in = follow(page, 0);
        QVERIFY(in.arrived);
        QVERIFY2(in.furthest > navigator->width() * 0.75, qPrintable(QString::number(in.furthest)));
        QVERIFY(in.belowStayed);
        QTRY_VERIFY(!navigator->property("busy").toBool());

        QMetaObject::invokeMethod(window, "popView");
        const Motion out = follow(page, navigator->width());
        QVERIFY(out.arrived);
        QVERIFY(out.belowStayed);
        QTRY_COMPARE(navigator->property("depth").toInt(), 1);
        QCOMPARE(navigator->property("currentItem").value<QQuickItem*>(), below);
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
    }
};

QV_REGISTER_TEST(QmlViewsViewTest)
#include "QmlViewsViewTest.moc"
