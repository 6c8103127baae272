/*
 * Drives two flows of the home tab against a scripted screen that records dialogs and notices in
 * one log. The work each flow would do is passed in as a small coroutine that writes to the same
 * log, so the order of dialog, notice and work can be compared as a whole. The cases cover a
 * refused or dismissed dialog, a tab that is gone by the time the answer arrives, a failing
 * clean-up, and the server count after a refresh.
 */
#include "support/ConsoleCapture.h"
#include "support/ScreenFakes.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/home/HomeController.h"

#include <QTest>
#include <stdexcept>

// The home tab's clean-cache button and the short-list warning's forced refresh, over a
// scripted screen: what is called and which notice shows after each answer.
class HomeControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void theCleanCacheButton_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QString>("endViewAt");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QStringList>("log");
        const QString dialog = "dialog:cleanCache";
        // An explicit "no" and a dialog closed without an answer are separate cases, as the next
        // row has an invalid QVariant. Both must stop after the dialog.
        QTest::newRow("cancel calls nothing") << QVariant(false) << "" << false << QStringList{dialog};
        QTest::newRow("closed outside calls nothing") << QVariant() << "" << false << QStringList{dialog};
        // The user confirmed, but the view ends at the dialog. Neither the clean-up nor a notice
        // may follow, as there is no screen left to show it on.
        QTest::newRow("tab gone when it closes") << QVariant(true) << dialog << false << QStringList{dialog};
        QTest::newRow("confirmed") << QVariant(true) << "" << false
                                   << QStringList{dialog, "notice:neutral:2000:Cleaning cache...", "cleanup",
                                                  "notice:green:3000:Cache cleaned! Server list refreshed."};
        // The first notice and the clean-up are logged as in the row above. Only the closing
        // notice differs, and it carries the text of the thrown exception.
        QTest::newRow("clean-up fails") << QVariant(true) << "" << true
                                        << QStringList{dialog, "notice:neutral:2000:Cleaning cache...", "cleanup",
                                                       "notice:red:4000:Failed to clean cache: Exception: locked"};
    }

    void theCleanCacheButton()
    {
        QFETCH(QVariant, answer);
        QFETCH(QString, endViewAt);
        QFETCH(bool, fails);
        ConsoleCapture console(false);
        ScriptedScreen screen;
        screen.script->endViewAt = endViewAt;
        // An invalid answer is not scripted at all, which stands for a dialog closed from outside.
        if (answer.isValid())
            screen.dialogs->answers["cleanCache"] = {answer};
        auto script = screen.script;
        runTask(HomeController::cleanCacheFlow(screen.context(), [script, fails]() -> QCoro::Task<> {
            script->log.append("cleanup");
            if (fails)
                throw std::runtime_error("locked");
            // This makes the lambda a coroutine even though it awaits nothing. The exception above
            // is therefore kept in the task and reaches the flow when it awaits the task.
            co_return;
        }));
        QTEST(screen.script->log, "log");
    }

    void theForcedRefreshTellsTheCount_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("notice");
        // A single server left after the refresh counts as a failure, and success starts at two.
        QTest::newRow("one") << 1 << "notice:orange:4000:刷新失败，请检查网络";
        QTest::newRow("two") << 2 << "notice:green:4000:已刷新: 2 个服务器";
    }

    void theForcedRefreshTellsTheCount()
    {
        QFETCH(int, count);
        ScriptedScreen screen;
        auto script = screen.script;
        runTask(HomeController::forceRefreshFlow(
            screen.context(),
            [script]() -> QCoro::Task<> {
                script->log.append("refresh");
                co_return;
            },
            [count] { return count; }));
        // Exactly two entries, the refresh and one notice, so the flow must neither refresh twice
        // nor show a second message.
        QCOMPARE(screen.script->log.size(), 2);
        QTEST(screen.script->log.last(), "notice");
    }
};

QV_REGISTER_TEST(HomeControllerTest)
#include "HomeControllerTest.moc"
