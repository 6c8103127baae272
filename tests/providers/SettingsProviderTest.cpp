#include "base/Async.h"
#include "platform/PlatformContext.h"
#include "providers/SettingsProvider.h"
#include "services/backend/ApiService.h"
#include "storage/PreferenceStore.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestJson.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

// The settings: defaults, the lenient load, the setters and the reset.
class SettingsProviderTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;

    static PreferenceStore& prefs() { return PreferenceStore::instance(); }

    static SettingsProvider::Timings quickTimings()
    {
        SettingsProvider::Timings timings;
        timings.storeWaitStep = 20ms;
        timings.storeWaitSteps = 5;
        return timings;
    }

    // The preference file as the given JSON object, read again by the store.
    static void storeFile(const QByteArray& content)
    {
        QFile file(prefs().filePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        prefs().reload();
    }

    // Settings whose load has ended (one notification when the store was readable).
    static std::unique_ptr<SettingsProvider> loaded()
    {
        auto settings = std::make_unique<SettingsProvider>(quickTimings(), PreferenceOpeners::standard());
        QSignalSpy spy(settings.get(), &SettingsProvider::changed);
        if (!settings->isPersistent() && !spy.wait(TestBounds::allowMs(2000)))
            qFatal("the settings did not load");
        return settings;
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        QDir().mkpath(QFileInfo(prefs().filePath()).path());
    }
    void init() { storeFile("{}"); }

    void defaultTimingsArePinned()
    {
        const SettingsProvider::Timings timings;
        QCOMPARE(timings.storeWaitStep, 100ms);
        QCOMPARE(timings.storeWaitSteps, 50);
    }

    void everyValueIsReadableAtOnceAndLoadsWithOneNotification()
    {
        prefs().setBool("dark_mode", true);
        SettingsProvider settings(quickTimings(), PreferenceOpeners::standard());
        QVERIFY(!settings.darkMode()); // the default until the store has been read
        QCOMPARE(settings.dnsProvider(), QString("google"));
        QCOMPARE(settings.routingMode(), QString("smart"));
        QCOMPARE(settings.currentApiDomain(), ApiService::serviceDomains().value(0));
        QSignalSpy spy(&settings, &SettingsProvider::changed);

        QVERIFY(spy.wait(TestBounds::allowMs(2000)));
        QVERIFY(settings.darkMode());
        QVERIFY(settings.isPersistent());
        QCOMPARE(spy.count(), 1);
    }

    void storedValuesAreReadLeniently_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored"); // JSON
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("loaded");
        QTest::newRow("flag as TRUE") << "dark_mode" << QString("\"TRUE\"") << QByteArray("darkMode") << QVariant(true);
        QTest::newRow("flag as other text") << "notifications" << QString("\"yes\"") << QByteArray("notifications") << QVariant(false);
        QTest::newRow("flag as 0") << "auto_reconnect" << QString("0") << QByteArray("autoReconnect") << QVariant(false);
        QTest::newRow("flag as 2.5") << "kill_switch" << QString("2.5") << QByteArray("killSwitch") << QVariant(true);
        QTest::newRow("flag as list") << "net_guard" << QString("[1]") << QByteArray("duzErozu") << QVariant(false);
        QTest::newRow("integer as 45.9") << "connection_timeout" << QString("45.9") << QByteArray("connectionTimeout") << QVariant(45);
        QTest::newRow("integer as -3.7") << "connection_timeout" << QString("-3.7") << QByteArray("connectionTimeout") << QVariant(-3);
        QTest::newRow("integer as text") << "reconnect_attempts" << QString("\"7\"") << QByteArray("reconnectAttempts") << QVariant(7);
        QTest::newRow("integer as no number") << "reconnect_attempts" << QString("\"abc\"") << QByteArray("reconnectAttempts") << QVariant(3);
        QTest::newRow("integer as flag") << "connection_timeout" << QString("true") << QByteArray("connectionTimeout") << QVariant(30);
        QTest::newRow("text as number") << "custom_primary_dns" << QString("8") << QByteArray("customPrimaryDns") << QVariant("8");
        QTest::newRow("list as JSON text") << "split_tunneling_apps" << QString("\"[\\\"steam.exe\\\", \\\"qq.exe\\\"]\"")
                                           << QByteArray("splitTunnelingApps") << QVariant(QStringList{"steam.exe", "qq.exe"});
        QTest::newRow("list as plain text") << "split_tunneling_apps" << QString("\"steam.exe\"") << QByteArray("splitTunnelingApps")
                                            << QVariant(QStringList{"steam.exe"});
        QTest::newRow("list of numbers") << "split_tunneling_apps" << QString("[1, 2]") << QByteArray("splitTunnelingApps")
                                         << QVariant(QStringList{"1", "2"});
        QTest::newRow("list as flag") << "split_tunneling_apps" << QString("true") << QByteArray("splitTunnelingApps")
                                      << QVariant(QStringList());
        QTest::newRow("routing mode") << "routing_mode" << QString("\"global\"") << QByteArray("routingMode") << QVariant("global");
        QTest::newRow("api domain") << "current_api_domain" << QString("\"https://kept.example\"") << QByteArray("currentApiDomain")
                                    << QVariant("https://kept.example");
    }

    void storedValuesAreReadLeniently()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QByteArray, property);
        QFETCH(QVariant, loaded);
        storeFile(JsonUtil::dumpBytes(Json{{JsonUtil::toStd(key), TestJson::json(stored)}}));
        auto settings = this->loaded();
        const QVariant value = settings->property(property.constData());
        QVERIFY2(value.isValid(), property.constData());
        QCOMPARE(value, loaded);
    }

    void firefoxIsDroppedFromTheSplitTunnelAppsAndWrittenBack()
    {
        prefs().setStringList("split_tunneling_apps", {"  FireFox.EXE ", "steam.exe", "org.mozilla.firefox"});
        auto settings = loaded();
        QCOMPARE(settings->splitTunnelingApps(), QStringList{"steam.exe"});
        QCOMPARE(prefs().getStringList("split_tunneling_apps"), std::optional<QStringList>(QStringList{"steam.exe"}));
    }

    void setRoutingModeTakesOnlySmartOrGlobal()
    {
        auto settings = loaded();
        QSignalSpy spy(settings.get(), &SettingsProvider::changed);
        runTask(settings->setRoutingMode("x"));
        QCOMPARE(spy.count(), 0);
        QCOMPARE(settings->routingMode(), QString("smart"));
        QVERIFY(!prefs().contains("routing_mode"));

        runTask(settings->setRoutingMode("global"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(prefs().getString("routing_mode"), std::optional<QString>("global"));
    }

    void plainSettersStoreAndNotify()
    {
        auto settings = loaded();
        QSignalSpy spy(settings.get(), &SettingsProvider::changed);
        runTask(settings->setDarkMode(true));
        runTask(settings->setCustomPrimaryDns("9.9.9.9"));
        prefs().setString("custom_secondary_dns", "1.1.1.1");
        runTask(settings->setCustomSecondaryDns());
        runTask(settings->setPreferredCountryCode("JP"));
        QCOMPARE(spy.count(), 4);
        QCOMPARE(prefs().getBool("dark_mode"), std::optional<bool>(true));
        QCOMPARE(prefs().getString("custom_primary_dns"), std::optional<QString>("9.9.9.9"));
        QCOMPARE(prefs().getString("custom_secondary_dns"), std::optional<QString>(""));
        QCOMPARE(prefs().getString("preferred_country_code"), std::optional<QString>("JP"));
    }

    void resetKeepsTheRoutingModeAndSmartSelection()
    {
        prefs().setBool("smart_server_selection_enabled", true);
        prefs().setString("current_api_domain", "https://kept.example");
        auto settings = loaded();
        runTask(settings->setRoutingMode("global"));
        runTask(settings->setDarkMode(true));
        runTask(settings->setDnsProvider("custom"));
        prefs().setStringList("split_tunneling_apps", {"steam.exe"});
        QSignalSpy spy(settings.get(), &SettingsProvider::changed);

        runTask(settings->resetSettings());

        QCOMPARE(spy.count(), 1);
        QCOMPARE(settings->routingMode(), QString("global"));
        QVERIFY(settings->smartServerSelectionEnabled());
        QVERIFY(!settings->darkMode());
        QCOMPARE(settings->dnsProvider(), QString("google"));
        QCOMPARE(prefs().getString("routing_mode"), std::optional<QString>("global"));
        QCOMPARE(prefs().getBool("smart_server_selection_enabled"), std::optional<bool>(true));
        QCOMPARE(prefs().getBool("dark_mode"), std::optional<bool>(false));
        QCOMPARE(prefs().getString("dns_provider"), std::optional<QString>("google"));
        QCOMPARE(prefs().getStringList("split_tunneling_apps"), std::optional<QStringList>(QStringList()));
        QCOMPARE(prefs().getInt("reconnect_attempts"), std::optional<qint64>(3));
        QCOMPARE(prefs().getString("current_api_domain"), std::optional<QString>("https://kept.example"));
        QVERIFY(!prefs().contains("gfw_detection_enabled"));
    }

    void setDnsProviderWaitsForAStoreNotReadYet()
    {
        Async::Completer<> storeReady;
        SettingsProvider settings(quickTimings(), [storeReady]() -> QCoro::Task<PreferenceStore*> {
            co_await storeReady.wait();
            co_return &PreferenceStore::instance();
        });
        bool done = false;
        Async::fireAndForget([](SettingsProvider& s, bool& finished) -> QCoro::Task<> {
            co_await s.setDnsProvider("cloudflare");
            finished = true;
        }(settings, done));
        QCOMPARE(settings.dnsProvider(), QString("cloudflare")); // at once, in memory
        QVERIFY(!done);

        storeReady.complete();
        QTRY_VERIFY(done);
        QCOMPARE(prefs().getString("dns_provider"), std::optional<QString>("cloudflare"));
    }

    void setDnsProviderGivesUpOnAStoreThatNeverComes()
    {
        SettingsProvider settings(quickTimings(), []() -> QCoro::Task<PreferenceStore*> { co_return nullptr; });
        QSignalSpy spy(&settings, &SettingsProvider::changed);
        runTask(settings.setDnsProvider("quad9"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(settings.dnsProvider(), QString("quad9"));
        QVERIFY(!prefs().contains("dns_provider"));
    }

    void anUnreadableStoreRunsOnDefaultsWithoutWriting()
    {
        const QByteArray torn = "{\"dark_mode\": true, \"auto_conn";
        storeFile(torn);
        SettingsProvider settings(quickTimings(), PreferenceOpeners::standard());
        QSignalSpy spy(&settings, &SettingsProvider::changed);
        runTask(settings.setDarkMode(true));
        runTask(settings.setRoutingMode("global"));
        QCOMPARE(spy.count(), 2);
        QVERIFY(settings.darkMode());
        QVERIFY(!settings.isPersistent());
        QFile file(prefs().filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), torn);
    }
};

QV_REGISTER_TEST(SettingsProviderTest)
#include "SettingsProviderTest.moc"
