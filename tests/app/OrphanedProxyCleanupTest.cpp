#include "app/OrphanedProxyCleanup.h"

#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QTest>

class OrphanedProxyCleanupTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestPlatform> _platform;
    SimulatedWindows& host() { return _platform->host(); }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        QDir::setCurrent(_platform->root()); // the start-up log goes there
    }

    void cleanup()
    {
        host().clearFaults();
        host().clearCommands();
        host().removeRegistryValue(SimulatedWindows::internetSettingsKey(), "ProxyServer");
        host().removeRegistryValue(SimulatedWindows::internetSettingsKey(), "ProxyEnable");
    }

    void clearsOnlyTheClientsOwnProxy_data()
    {
        QTest::addColumn<QString>("proxyServer");
        QTest::addColumn<bool>("hang");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("relay port 10807") << "127.0.0.1:10807" << false << true;
        QTest::newRow("socks port 10808") << "127.0.0.1:10808" << false << true;
        QTest::newRow("relay http port 10810") << "127.0.0.1:10810" << false << true;
        QTest::newRow("http port 10809") << "127.0.0.1:10809" << false << true;
        QTest::newRow("moved http port") << "http=127.0.0.1:10829;https=127.0.0.1:10829" << false << true;
        QTest::newRow("company proxy") << "corp:8080" << false << false;
        QTest::newRow("local proxy of the user") << "127.0.0.1:8888" << false << false;
        QTest::newRow("port with more digits") << "127.0.0.1:108090" << false << false;
        QTest::newRow("absent") << "" << false << false;
        QTest::newRow("registry times out") << "127.0.0.1:10808" << true << false;
    }

    void clearsOnlyTheClientsOwnProxy()
    {
        QFETCH(QString, proxyServer);
        QFETCH(bool, hang);
        QFETCH(bool, cleared);
        const QString key = SimulatedWindows::internetSettingsKey();
        host().setRegistryValue(key, "ProxyEnable", {"REG_DWORD", "1"});
        if (!proxyServer.isEmpty())
            host().setRegistryValue(key, "ProxyServer", {"REG_SZ", proxyServer});
        if (hang)
            host().addFault("reg query", {.hang = true});
        const auto before = host().internetSettings();

        runTask(OrphanedProxyCleanup::run(_platform->hostPointer(), {Millis(100)}));

        if (cleared) {
            QCOMPARE(host().registryValue(key, "ProxyEnable")->data, QString("0"));
            QVERIFY(!host().registryValue(key, "ProxyServer"));
        } else {
            QCOMPARE(host().internetSettings(), before);
            QCOMPARE(host().countOf("reg add") + host().countOf("reg delete"), 0);
        }
        QVERIFY(host().unknownCommands().isEmpty());
    }
};

QV_REGISTER_TEST(OrphanedProxyCleanupTest)
#include "OrphanedProxyCleanupTest.moc"
