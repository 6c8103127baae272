#include "platform/PlatformContext.h"
#include "support/TestBounds.h"
#include "support/TestRegistry.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

// Started by PlatformContextTest in a process of its own: reaches for the platform without
// installing one, as a test class that forgot TestPlatform::install() would.
class PlatformContextProbe : public QObject
{
    Q_OBJECT

private slots:
    void reachesForThePlatform() { PlatformContext::current(); }
};

class PlatformContextTest : public QObject
{
    Q_OBJECT

private slots:
    void aTestWithoutAnInstalledContextStopsInsteadOfReachingTheSystem()
    {
        QProcess probe;
        probe.setProcessChannelMode(QProcess::MergedChannels);
        // Without QtTest's crash handler: on the probe's abort it runs gdb for a stack trace,
        // which on a loaded machine takes longer than the probe itself.
        probe.start(QCoreApplication::applicationFilePath(), {"PlatformContextProbe", "-nocrashhandler"});
        QSignalSpy finished(&probe, &QProcess::finished);
        QVERIFY(finished.wait(TestBounds::allowMs(5000)));
        const QString output = QString::fromUtf8(probe.readAll());
        QVERIFY2(probe.exitStatus() == QProcess::CrashExit || probe.exitCode() != 0, qPrintable(output));
        QVERIFY2(output.contains("no platform context installed: call TestPlatform::install() in initTestCase"),
                 qPrintable(output));
        QVERIFY(!output.contains("PASS   : PlatformContextProbe::reachesForThePlatform"));
    }

    void serviceDomainsAreTheInstalledThreeOrTheConfiguredOnes_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<bool>("keptAsInstalled");
        QTest::newRow("three") << QStringList{"https://127.0.0.1:1", "https://127.0.0.2:1", "https://127.0.0.3:1"} << true;
        QTest::newRow("two") << QStringList{"https://127.0.0.1:1", "https://127.0.0.2:1"} << false;
        QTest::newRow("none") << QStringList() << false;
    }
    void serviceDomainsAreTheInstalledThreeOrTheConfiguredOnes()
    {
        QFETCH(QStringList, installed);
        QFETCH(bool, keptAsInstalled);
        PlatformContext context;
        context.serviceDomains = installed;
        QCOMPARE(context.effectiveServiceDomains(),
                 keptAsInstalled ? installed : PlatformContext::configuredServiceDomains());
        QCOMPARE(PlatformContext::configuredServiceDomains().size(), 3);
    }
};

QV_REGISTER_TEST(PlatformContextProbe)
QV_REGISTER_TEST(PlatformContextTest)
#include "PlatformContextTest.moc"
