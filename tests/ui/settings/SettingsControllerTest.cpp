/*
 * Drives a SettingsController with scripted dialog answers and checks the effect in the stored
 * preferences, the SettingsProvider and the screen's log. Before each test init() empties the
 * store file and builds the provider, the screen script and the controller in that order, since
 * the controller's seams point at the other two. Tests then call a setter, or run a dialog's
 * coroutine to its end with runTask(), and read the result back. The preference store and the log
 * upload service are singletons that outlive a test, so init() and cleanup() must bring them back
 * to a known state.
 */
#include "providers/SettingsProvider.h"
#include "services/diagnostics/AutoLogUploadService.h"
#include "storage/PreferenceStore.h"
#include "support/ConsoleCapture.h"
#include "support/ScreenFakes.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "ui/settings/SettingsController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

// The settings tab against a temporary preference store: each switch and dialog writes its
// key, the tiles' texts, the custom DNS address check, and what Reset and Reset Warnings keep.
class SettingsControllerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    // Owned here; the controller gets the bare pointer through its seams, so the provider has to
    // outlive it. cleanup() keeps that order, and so does the order of these members, which are
    // destroyed from the last to the first.
    std::unique_ptr<SettingsProvider> _settings;
    ScriptedScreen _screen;
    std::unique_ptr<SettingsController> _controller;

    static PreferenceStore& prefs() { return PreferenceStore::instance(); }

    // Builds a provider and returns it only once it has loaded from the store, so a test never
    // reads values from before the load. The tests use it twice: for the provider under test, and
    // for a second one that rereads what the first has written.
    static std::unique_ptr<SettingsProvider> loadedSettings()
    {
        // Five steps of 20 ms make about 100 ms, far below the 2000 ms the spy waits below.
        SettingsProvider::Timings timings;
        timings.storeWaitStep = 20ms;
        timings.storeWaitSteps = 5;
        auto settings = std::make_unique<SettingsProvider>(timings, PreferenceOpeners::standard());
        // The spy is attached before the check, so a signal sent between the check and the wait is
        // still counted. A provider that is already persistent skips the wait, which could
        // otherwise run out for lack of another signal.
        QSignalSpy spy(settings.get(), &SettingsProvider::changed);
        if (!settings->isPersistent() && !spy.wait(2000))
            qFatal("the settings did not load");
        // A failed load has ended the process by now: QVERIFY cannot be used here, because it
        // returns without a value and this helper has to return one.
        return settings;
    }

    // What the screen was asked to show, in order: "dialog:<name>" for a dialog and
    // "notice:<colour>:<milliseconds>:<text>" for a notice. Comparing the whole list also proves
    // that nothing else was shown.
    QStringList log() const { return _screen.script->log; }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        // QFile creates a missing file but not a missing directory, so without this the open in
        // init() would fail on a new temporary path.
        QDir().mkpath(QFileInfo(prefs().filePath()).path());
        AutoLogUploadService::instance().setPreferenceStore(&prefs());
    }

    // Gives each test, and each row of a table, an empty store and new objects. The steps build on
    // one another: file, store, provider, screen, controller.
    void init()
    {
        QFile file(prefs().filePath());
        // Truncating drops the keys of the test before; the empty JSON object written next leaves
        // a file that parses but holds no key, so the provider starts from its defaults.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{}");
        // Closing flushes the text to disk; the reload on the next line would otherwise read an
        // empty file.
        file.close();
        // The store is a singleton and still holds the values of the test before until it is told
        // to read the file again.
        prefs().reload();
        _settings = loadedSettings();
        // Replaces the scripted answers, the log and the language in one go, so no answer is left
        // over for the next test.
        _screen = ScriptedScreen();
        _controller = std::make_unique<SettingsController>();
        SettingsController::Seams seams;
        // The context is asked for at each call, not captured once, so a test may still change the
        // screen after init(), as the Chinese routing notice test does with its language code.
        seams.context = [this](QObject*) { return _screen.context(); };
        seams.settings = _settings.get();
        _controller->setSeams(seams);
    }

    // The controller goes before the provider it points at. The upload service outlives both and
    // has to be put back by hand.
    void cleanup()
    {
        _controller.reset();
        _settings.reset();
        // Some tests leave the upload switch off, and a new controller would then start with it
        // off.
        runTask(AutoLogUploadService::instance().setEnabled(true));
        AutoLogUploadService::instance().setPreferenceStore(&prefs());
    }

    // The service outlives this class, so it must not keep the pointer to the test's store for the
    // classes that run after it.
    void cleanupTestCase() { AutoLogUploadService::instance().setPreferenceStore(nullptr); }

    // One row for each setting: the control to use, the scripted dialog answer, the key and the
    // value expected under it. Switches have no dialog, so their answer is an invalid QVariant
    // that is not used.
    void everySettingWritesItsKeyAndReadsBack_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("auto connect") << "autoConnect" << QVariant() << "auto_connect" << QVariant(true);
        QTest::newRow("kill switch") << "killSwitch" << QVariant() << "kill_switch" << QVariant(true);
        QTest::newRow("dark mode") << "darkMode" << QVariant() << "dark_mode" << QVariant(true);
        QTest::newRow("notifications") << "notifications" << QVariant() << "notifications" << QVariant(false);
        QTest::newRow("routing mode") << "routingMode" << QVariant("global") << "routing_mode" << QVariant("global");
        QTest::newRow("dns provider") << "dnsProvider" << QVariant("cloudflare") << "dns_provider" << QVariant("cloudflare");
        QTest::newRow("custom dns") << "customDns" << QVariant(" 9.9.9.9 ") << "custom_primary_dns" << QVariant("9.9.9.9");
    }

    // Follows one setting all the way: through the control, into the store under its key, and back
    // out through a second provider built from the reloaded file.
    void everySettingWritesItsKeyAndReadsBack()
    {
        QFETCH(QString, control);
        QFETCH(QVariant, answer);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        ConsoleCapture console(false);
        if (control == "autoConnect")
            _controller->setAutoConnect(true);
        else if (control == "killSwitch")
            _controller->setKillSwitch(true);
        else if (control == "darkMode")
            _controller->setDarkMode(true);
        else if (control == "notifications")
            _controller->setNotifications(false);
        else if (control == "routingMode") {
            _screen.dialogs->answers["routingMode"] = {answer};
            runTask(_controller->_showRoutingModeDialog());
        } else if (control == "dnsProvider") {
            _screen.dialogs->answers["dnsProvider"] = {answer};
            runTask(_controller->_showDnsDialog());
        } else {
            // A custom address takes two dialogs in a row, first the provider and then the
            // address, so both answers have to be in place before the coroutine starts.
            _screen.dialogs->answers["dnsProvider"] = {QVariant("custom")};
            _screen.dialogs->answers["customDns"] = {answer};
            runTask(_controller->_showDnsDialog());
            QCOMPARE(prefs().getString("dns_provider"), std::optional<QString>("custom"));
            // No secondary address was typed, yet its key is written as an empty string and not
            // left absent.
            QCOMPARE(prefs().getString("custom_secondary_dns"), std::optional<QString>(""));
        }
        // The switches are plain calls that may return before the write is done, so the store is
        // polled. The type of the expected value picks the getter: a bool row reads with
        // getBool(), a text row with getString().
        if (stored.metaType() == QMetaType::fromType<bool>())
            QTRY_COMPARE(prefs().getBool(key), std::optional<bool>(stored.toBool()));
        else
            QTRY_COMPARE(prefs().getString(key), std::optional<QString>(stored.toString()));
        // Reading the file again and loading a new provider shows that the value reached the disk
        // and that the provider reads the same key it writes. The values in memory alone would
        // prove neither.
        prefs().reload();
        const auto reread = loadedSettings();
        const SettingsProvider::Values& values = reread->values();
        // Maps the key to the field it should have filled. The last branch takes whatever is left,
        // today custom_primary_dns, so a new row in the table needs its own branch here or it is
        // compared with the DNS address.
        const QVariant read = key == "auto_connect"         ? QVariant(values.autoConnect)
                              : key == "kill_switch"        ? QVariant(values.killSwitch)
                              : key == "dark_mode"          ? QVariant(values.darkMode)
                              : key == "notifications"      ? QVariant(values.notifications)
                              : key == "routing_mode"       ? QVariant(values.routingMode)
                              : key == "dns_provider"       ? QVariant(values.dnsProvider)
                                                            : QVariant(values.customPrimaryDns);
        QCOMPARE(read, stored);
    }

    // Just the exact text "global" gives the global label; an unknown mode, an empty one and
    // "Global" with a capital letter fall back to the smart label, in either language.
    void theRoutingTileNamesTheMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("label");
        QTest::newRow("global") << "global" << false << "Global Mode";
        QTest::newRow("smart") << "smart" << false << "Smart Mode";
        QTest::newRow("unknown") << "split" << false << "Smart Mode";
        QTest::newRow("empty") << "" << false << "Smart Mode";
        QTest::newRow("global, Chinese") << "global" << true << "全局模式";
        QTest::newRow("unknown, Chinese") << "Global" << true << "智能模式";
    }

    void theRoutingTileNamesTheMode()
    {
        QFETCH(QString, mode);
        QFETCH(bool, chinese);
        QTEST(SettingsController::routingModeLabel(mode, chinese), "label");
    }

    // A known provider shows its name and address. A custom choice shows the trimmed addresses
    // joined by a comma, and whatever cannot be summarised shows "Auto".
    void theDnsTileSummarisesTheChoice_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QString>("secondary");
        QTest::addColumn<QString>("summary");
        QTest::newRow("google") << "google" << "" << "" << "Google DNS (8.8.8.8)";
        QTest::newRow("cloudflare") << "cloudflare" << "" << "" << "Cloudflare (1.1.1.1)";
        QTest::newRow("opendns") << "opendns" << "" << "" << "OpenDNS (208.67.222.222)";
        QTest::newRow("quad9") << "quad9" << "" << "" << "Quad9 (9.9.9.9)";
        QTest::newRow("custom") << "custom" << " 1.2.3.4 " << "" << "1.2.3.4";
        QTest::newRow("custom with secondary") << "custom" << "1.2.3.4" << " 5.6.7.8" << "1.2.3.4, 5.6.7.8";
        // The primary address decides: it is blank after trimming, so the tile says "Auto"
        // although a secondary address is there.
        QTest::newRow("custom without primary") << "custom" << " " << "5.6.7.8" << "Auto";
        QTest::newRow("auto") << "auto" << "" << "" << "Auto";
        QTest::newRow("unknown") << "mine" << "" << "" << "Auto";
    }

    void theDnsTileSummarisesTheChoice()
    {
        QFETCH(QString, provider);
        QFETCH(QString, primary);
        QFETCH(QString, secondary);
        QTEST(SettingsController::dnsSummary(provider, primary, secondary, false), "summary");
    }

    // The accepted rows are a plain dotted address, one with blanks around it, and an empty field.
    // The others each break the form in one way, so a looser pattern fails on the row that names
    // what it let through.
    void theCustomAddressMustBeAnIpv4Address_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("address") << "8.8.8.8" << true;
        QTest::newRow("blanks around") << "  1.1.1.1 " << true;
        // Empty is a valid answer and not a mistake: it means no custom server, and the tile then
        // shows "Auto".
        QTest::newRow("empty") << "" << true;
        QTest::newRow("three parts") << "8.8.8" << false;
        QTest::newRow("a second command") << "8.8.8.8 ; calc" << false;
        QTest::newRow("IPv6") << "::1" << false;
        // Blanks around the address are accepted but a line break is not, so the check must not
        // simply trim all white space before it looks.
        QTest::newRow("line break") << "1.2.3.4\n" << false;
        QTest::newRow("leading zero") << "08.8.8.8" << false;
        QTest::newRow("a switch") << "-8.8.8.8" << false;
        // Four numbers are not enough, each must fit a byte: 256 is one above the largest value,
        // 255.
        QTest::newRow("out of range") << "1.2.3.256" << false;
    }

    void theCustomAddressMustBeAnIpv4Address()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        // An empty error text means the address is accepted, so the wording of the errors is left
        // open here.
        QCOMPARE(SettingsController::customDnsError(typed, false).isEmpty(), accepted);
    }

    // Choosing "custom" and then typing a bad address must leave both settings as they were, so
    // the provider may be stored only after the address has passed its check.
    void aRefusedCustomAddressStoresNothing()
    {
        runTask(_settings->setCustomPrimaryDns("4.4.4.4"));
        _screen.dialogs->answers["dnsProvider"] = {QVariant("custom")};
        _screen.dialogs->answers["customDns"] = {QVariant("8.8.8.8 ; calc")};
        runTask(_controller->_showDnsDialog());
        // The last dialog opened is the one for the address, and it must offer the stored address
        // as its starting text.
        QCOMPARE(_screen.dialogs->requests.last().properties.value("text").toString(), QString("4.4.4.4"));
        QCOMPARE(prefs().getString("custom_primary_dns"), std::optional<QString>("4.4.4.4"));
        // Still the default, although the first dialog was answered with "custom".
        QCOMPARE(_settings->dnsProvider(), QString("google"));
    }

    // The other side of the refused address: an empty one is accepted and stored, the provider
    // does become "custom", and the tile falls back to "Auto" because there is no primary address.
    void anEmptyCustomAddressLeavesTheTileOnAuto()
    {
        _screen.dialogs->answers["dnsProvider"] = {QVariant("custom")};
        _screen.dialogs->answers["customDns"] = {QVariant("")};
        runTask(_controller->_showDnsDialog());
        QCOMPARE(_settings->dnsProvider(), QString("custom"));
        QCOMPARE(prefs().getString("custom_primary_dns"), std::optional<QString>(""));
        QCOMPARE(SettingsController::dnsSummary(_settings->dnsProvider(), _settings->customPrimaryDns(),
                                                _settings->customSecondaryDns(), false),
                 QString("Auto"));
    }

    // With an empty store "smart" and "google" are the values in force, so the first two rows pick
    // what is already selected. The empty answer of the third row stands for a dialog closed
    // without a choice.
    void reChoosingTheSelectedOptionDoesNothing_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("answer");
        QTest::newRow("routing mode") << "routingMode" << "smart";
        QTest::newRow("dns provider") << "dnsProvider" << "google";
        QTest::newRow("closed without a choice") << "routingMode" << "";
    }

    void reChoosingTheSelectedOptionDoesNothing()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, answer);
        // An invalid QVariant is the dialog's result when it is closed, which is not the same as a
        // valid QVariant that holds an empty string.
        _screen.dialogs->answers[dialog] = {answer.isEmpty() ? QVariant() : QVariant(answer)};
        runTask(dialog == "routingMode" ? _controller->_showRoutingModeDialog() : _controller->_showDnsDialog());
        // The dialog is the sole entry, so no notice followed. The keys checked next are absent
        // altogether: even the default must not be written when nothing was changed.
        QCOMPARE(log(), QStringList{"dialog:" + dialog});
        QVERIFY(!prefs().getString("routing_mode"));
        QVERIFY(!prefs().getString("dns_provider"));
    }

    // The log entry pins the kind of notice, its 2000 ms and its text in the screen's language,
    // here Chinese.
    void aNewRoutingModeIsAnnouncedForTwoSeconds()
    {
        _screen.languageCode = "zh";
        _screen.dialogs->answers["routingMode"] = {QVariant("global")};
        runTask(_controller->_showRoutingModeDialog());
        QCOMPARE(log(), (QStringList{"dialog:routingMode", "notice:neutral:2000:已切换到全局模式"}));
        QCOMPARE(_settings->routingMode(), QString("global"));
    }

    // The switch and its signal change within the call, before the event loop runs; the store
    // follows later and is therefore polled. Switching back on shows that both directions are
    // stored.
    void theUploadSwitchFlipsAtOnceAndPersists()
    {
        ConsoleCapture console(false);
        QSignalSpy changed(_controller.get(), &SettingsController::autoUploadChanged);
        _controller->setAutoUpload(false);
        QCOMPARE(_controller->autoUploadEnabled(), false);
        QCOMPARE(changed.size(), 1);
        QTRY_COMPARE(prefs().getBool("auto_log_upload_enabled"), std::optional<bool>(false));
        _controller->setAutoUpload(true);
        QCOMPARE(_controller->autoUploadEnabled(), true);
        QTRY_COMPARE(prefs().getBool("auto_log_upload_enabled"), std::optional<bool>(true));
    }

    void resetWarningsClearsTheFlag()
    {
        prefs().setBool("hideServerSwitchingWarning", true);
        runTask(_controller->_resetWarnings());
        // The flag is stored as false, not removed, so the optional holds a value here.
        QCOMPARE(prefs().getBool("hideServerSwitchingWarning"), std::optional<bool>(false));
        QCOMPARE(log(), QStringList{"notice:green:3000:Warnings have been restored. Restart the app to see them."});
    }

    // A null store must end in a red notice with the reason, not in a crash or a false success.
    void resetWarningsReportsAStoreThatCannotBeRead()
    {
        // setSeams() gets a whole new set, so the context and the provider from init() have to be
        // filled in again next to the one seam that differs.
        SettingsController::Seams seams;
        seams.context = [this](QObject*) { return _screen.context(); };
        seams.settings = _settings.get();
        seams.preferences = []() -> QCoro::Task<PreferenceStore*> { co_return nullptr; };
        _controller->setSeams(seams);
        runTask(_controller->_resetWarnings());
        QCOMPARE(log(), QStringList{"notice:red:4000:Error resetting warnings: the preference store cannot be read"});
    }

    // Reset puts auto connect and the DNS provider back to their defaults, but the routing mode
    // and the upload switch must survive. The values set first all differ from the defaults, or
    // the test could not tell a kept value from a reset one.
    void resetKeepsTheRoutingModeAndTheUploadSwitch()
    {
        ConsoleCapture console(false);
        runTask(_settings->setRoutingMode("global"));
        runTask(_settings->setAutoConnect(true));
        runTask(_settings->setDnsProvider("quad9"));
        _controller->setAutoUpload(false);
        _screen.dialogs->answers["resetApp"] = {QVariant(true)};
        runTask(_controller->_showResetDialog());
        QCOMPARE(_settings->autoConnect(), false);
        QCOMPARE(_settings->dnsProvider(), QString("google"));
        QCOMPARE(_settings->routingMode(), QString("global"));
        QCOMPARE(_controller->autoUploadEnabled(), false);
        // Only the last entry is compared, because the confirmation dialog comes before it in the
        // log.
        QCOMPARE(log().last(), QString("notice:green:4000:Settings reset successfully"));
    }

    void aResetThatIsNotConfirmedChangesNothing()
    {
        runTask(_settings->setAutoConnect(true));
        runTask(_controller->_showResetDialog()); // closed by a click outside
        QCOMPARE(_settings->autoConnect(), true);
        // Just the dialog and no success notice, so the coroutine stopped at the question.
        QCOMPARE(log(), QStringList{"dialog:resetApp"});
    }
};

// A class with Q_OBJECT declared in a .cpp file needs the generated .moc file included after it,
// or its meta-object is missing when linking.
QV_REGISTER_TEST(SettingsControllerTest)
#include "SettingsControllerTest.moc"
