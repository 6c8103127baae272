#include "providers/NavigationProvider.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QTest>

// The main screen's tab index.
class NavigationProviderTest : public QObject
{
    Q_OBJECT

private slots:
    void onlyAChangedIndexNotifies()
    {
        NavigationProvider navigation;
        QCOMPARE(navigation.currentIndex(), 0);
        QSignalSpy spy(&navigation, &NavigationProvider::changed);

        navigation.setIndex(0);
        QCOMPARE(spy.count(), 0);
        navigation.setIndex(3);
        navigation.setIndex(3);
        QCOMPARE(spy.count(), 1);
        navigation.setIndex(42); // no tab: the main screen shows home, the index is kept
        QCOMPARE(navigation.currentIndex(), 42);
        QCOMPARE(spy.count(), 2);
    }
};

QV_REGISTER_TEST(NavigationProviderTest)
#include "NavigationProviderTest.moc"
