/*
 * Closes a shown window that has a guard attached and checks that the guard's coroutine runs once
 * while the window stays open.
 */
#include "app/WindowCloseGuard.h"

#include "support/TestRegistry.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTest>
#include <QWindow>

class WindowCloseGuardTest : public QObject
{
    Q_OBJECT

private slots:
    void theCloseButtonRunsTheExitInsteadOfClosing()
    {
        QWindow window;
        window.show();
        int closes = 0;
        new WindowCloseGuard(&window, [&closes]() -> QCoro::Task<void> {
            ++closes;
            co_return;
        });
        // close() returns false when the close event is refused. The coroutine never suspends, so
        // its count can be checked at once.
        QVERIFY(!window.close());
        QCOMPARE(closes, 1);
        QVERIFY(window.isVisible());

        // Other window events pass untouched.
        QResizeEvent resize(QSize(300, 200), window.size());
        QCoreApplication::sendEvent(&window, &resize);
        QCOMPARE(closes, 1);
    }
};

QV_REGISTER_TEST(WindowCloseGuardTest)
#include "WindowCloseGuardTest.moc"
