/*
 * Checks that the warning appears for a loaded list of one or two servers, and that its title
 * states the count out of seven.
 */
#include "support/TestRegistry.h"
#include "ui/connection/ShortServerListWarning.h"

#include <QTest>

// When the home and server tabs warn that the server list looks cut short.
class ShortServerListWarningTest : public QObject
{
    Q_OBJECT

private slots:
    void shownForOneOrTwoServersOnceLoaded_data()
    {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("shown");
        // An empty list is not treated as a short one, so 0 gives no warning while 1 does.
        QTest::newRow("none") << false << 0 << false;
        QTest::newRow("one") << false << 1 << true;
        QTest::newRow("two") << false << 2 << true;
        QTest::newRow("three") << false << 3 << false;
        // The same count of 2 that warns above stays silent while loading, because the list may
        // still grow.
        QTest::newRow("two while loading") << true << 2 << false;
    }

    void shownForOneOrTwoServersOnceLoaded()
    {
        QFETCH(bool, loading);
        QFETCH(int, count);
        QTEST(ShortServerListWarning::shows(loading, count), "shown");
    }

    void theTitleCountsAgainstSeven()
    {
        QCOMPARE(ShortServerListWarning::title(2), QString("服务器列表异常 (2/7)"));
    }
};

QV_REGISTER_TEST(ShortServerListWarningTest)
#include "ShortServerListWarningTest.moc"
