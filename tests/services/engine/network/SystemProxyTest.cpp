#include "platform/PlatformContext.h"
#include "platform/windows/InternetSettings.h"
#include "services/engine/LocalPortSet.h"
#include "services/engine/network/SystemProxy.h"
#include "services/engine/network/SystemProxyOwnership.h"
#include "support/TestCoro.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"
#include "support/WineCommandRunner.h"
#include "support/windows/SimulatedRegistryReader.h"
#include "support/windows/SimulatedWindows.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

int base()
{
    static const int first = TestPorts::reserveBlock();
    return first;
}
const QStringList kNames{"ProxyEnable", "ProxyServer", "AutoConfigURL", "ProxyOverride"};
const QString kCorpPac = "http://pac.corp/proxy.pac?user=a&b=c";

// The four values as reg.exe lists them: name -> "REG_DWORD 0x1a", "REG_SZ corp:8080".
using RegistryValues = QMap<QString, QString>;

RegistryValues dword(qint64 value, RegistryValues values = {})
{
    values.insert("ProxyEnable", "REG_DWORD 0x" + QString::number(value, 16));
    return values;
}

RegistryValues text(const QString& name, const QString& data, RegistryValues values = {})
{
    values.insert(name, "REG_SZ " + data);
    return values;
}

RegistryValues corpSettings()
{
    return text("ProxyOverride", "*.corp;<local>", text("AutoConfigURL", kCorpPac, text("ProxyServer", "corp:8080", dword(1))));
}

RegistryValues typed(const QString& name, const QString& type, const QString& data, RegistryValues values = {})
{
    values.insert(name, type + " " + data);
    return values;
}

RegistryValues ours(int port)
{
    return text("ProxyOverride", "<local>", text("ProxyServer", QStringLiteral("127.0.0.1:%1").arg(port), dword(1)));
}

// Reads and writes the registry through the runner itself, with no code of the client's, so
// the same checks serve the simulated machine and Wine.
//
// Wine's reg.exe has, on a loaded machine, answered a query with nothing at all; a listing that
// failed or does not name the key is asked for again, so only a real listing is compared.
CommandResult keyListing(CommandRunner& runner, Millis timeout)
{
    CommandResult listing;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        listing = runTask(runner.run("reg", {"query", InternetSettings::key()}, timeout), 120000);
        if (listing.succeeded() && listing.stdOutText().contains("\\Internet Settings"))
            break;
        qWarning() << "listing the registry key, attempt" << attempt << "exit" << listing.exitCode << "timed out"
                   << listing.timedOut << "output" << listing.stdOutText() << listing.stdErrText();
    }
    return listing;
}

RegistryValues listedValues(CommandRunner& runner, Millis timeout)
{
    const CommandResult listing = keyListing(runner, timeout);
    // "    name    TYPE    data": the data exactly, blanks and all.
    static const QRegularExpression line("^ {4}(\\S+) {4}(REG_\\w+)(?: {4}(.*)| *)$");
    RegistryValues values;
    for (QString raw : listing.stdOutText().split('\n')) {
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QRegularExpressionMatch match = line.match(raw);
        if (match.hasMatch() && kNames.contains(match.captured(1)))
            values.insert(match.captured(1), match.captured(2) + " " + match.captured(3));
    }
    return values;
}

// The whole key as "reg export" writes it (Wine's reg.exe), for a byte-exact before and after.
QByteArray exportedKey(CommandRunner& runner, const QString& folder, Millis timeout)
{
    const QString file = folder + "/export.reg";
    QFile::remove(file);
    const QString windowsPath = "Z:" + QString(file).replace('/', '\\');
    const CommandResult exported =
        runTask(runner.run("reg", {"export", InternetSettings::key(), windowsPath, "/y"}, timeout), 120000);
    if (!exported.succeeded())
        return "reg export failed: " + exported.stdErr + exported.stdOut;
    QFile read(file);
    return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray("no export file");
}

void seedOnce(CommandRunner& runner, const RegistryValues& values, Millis timeout)
{
    for (const QString& name : kNames) {
        // Fails for a value that is not there, which is fine: the listing afterwards decides.
        runTask(runner.run("reg", {"delete", InternetSettings::key(), "/v", name, "/f"}, timeout), 120000);
        if (!values.contains(name))
            continue;
        const QString type = values.value(name).section(' ', 0, 0);
        QString data = values.value(name).section(' ', 1);
        if (type == "REG_DWORD")
            data = QString::number(data.mid(2).toLongLong(nullptr, 16));
        const CommandResult added =
            runTask(runner.run("reg", {"add", InternetSettings::key(), "/v", name, "/t", type, "/d", data, "/f"}, timeout), 120000);
        QVERIFY2(added.succeeded(), qPrintable(added.stdErrText() + added.stdOutText()));
    }
}

// Wine's reg.exe has once, on a loaded machine, left a value in place that it was told to
// delete; the seed is only the test's set-up, so it is checked and made again before a row
// starts rather than letting that fail a row about the client's own writes.
void seed(CommandRunner& runner, const RegistryValues& values, Millis timeout)
{
    for (int attempt = 1; attempt <= 3; ++attempt) {
        seedOnce(runner, values, timeout);
        const RegistryValues listed = listedValues(runner, timeout);
        if (listed == values)
            return;
        qWarning() << "seeding the registry, attempt" << attempt << "left" << listed << "instead of" << values;
    }
}

// One value as Wine's reg.exe imports it from a file: a text longer than any command line
// can carry (plain letters, nothing to escape).
void importText(CommandRunner& runner, const QString& folder, const QString& name, const QString& data, Millis timeout)
{
    const QString file = folder + "/import.reg";
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\r\n\""
              + name.toUtf8() + "\"=\"" + data.toUtf8() + "\"\r\n");
    out.close();
    const CommandResult imported =
        runTask(runner.run("reg", {"import", "Z:" + QString(file).replace('/', '\\')}, timeout), 120000);
    QVERIFY2(imported.succeeded(), qPrintable(imported.stdErrText() + imported.stdOutText()));
}

} // namespace

Q_DECLARE_METATYPE(RegistryValues)

class SystemProxyTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<SimulatedWindows> _host;
    std::shared_ptr<WineCommandRunner> _wine;
    QString _wineMissing;
    std::unique_ptr<QTemporaryDir> _wineFolder;
    std::unique_ptr<QTemporaryDir> _folder;
    std::shared_ptr<RestoreJournal> _journal;
    QStringList _logged;

    QString journalPath() const { return _folder->filePath(RestoreJournal::fileName); }
    SimulatedWindows& host() { return *_host; }
    void setUser(const RegistryValues& values) { seed(host(), values, 2000ms); }
    RegistryValues registry() { return listedValues(host(), 2000ms); }

    std::shared_ptr<SystemProxy> proxyOn(std::shared_ptr<CommandRunner> runner, Millis regTimeout = 2000ms)
    {
        auto proxy = std::make_shared<SystemProxy>(std::move(runner), _journal, [this](const QString& line) { _logged << line; });
        // Under Wine each reg.exe start takes seconds on a loaded machine: the disconnect's
        // write-back and read-back get room for all of theirs, within the test's wait for it.
        if (regTimeout > 2000ms)
            proxy->setTimings({regTimeout, regTimeout * 3, regTimeout * 7 / 2});
        else
            proxy->setTimings({regTimeout, regTimeout * 4});
        return proxy;
    }
    std::shared_ptr<SystemProxy> proxy() { return proxyOn(_host); }
    bool logged(const QString& line) const { return _logged.contains(line); }

    static void enableThenRestoreRows(bool wine)
    {
        QTest::addColumn<bool>("wine");
        QTest::addColumn<RegistryValues>("user");
        QTest::addColumn<RegistryValues>("afterRestore");
        const QList<std::tuple<const char*, RegistryValues, RegistryValues>> cases{
            {"corp proxy with a PAC URL holding &", corpSettings(), corpSettings()},
            {"no proxy values at all", {}, dword(0)},
            {"a DWORD of two hex digits", text("ProxyServer", "corp:8080", dword(26)), text("ProxyServer", "corp:8080", dword(26))},
            {"switched off with a server kept", text("ProxyOverride", "<local>", text("ProxyServer", "proxy.example:3128", dword(0))),
             text("ProxyOverride", "<local>", text("ProxyServer", "proxy.example:3128", dword(0)))},
            {"a PAC script to expand", typed("AutoConfigURL", "REG_EXPAND_SZ", "file://%USERPROFILE%\\proxy.pac", dword(1)),
             typed("AutoConfigURL", "REG_EXPAND_SZ", "file://%USERPROFILE%\\proxy.pac", dword(1))},
            {"ProxyEnable stored as text", typed("ProxyEnable", "REG_SZ", "1", text("ProxyServer", "corp:8080")),
             typed("ProxyEnable", "REG_SZ", "1", text("ProxyServer", "corp:8080"))},
            {"blanks around the server", text("ProxyServer", "  corp:8080  ", dword(1)), text("ProxyServer", "  corp:8080  ", dword(1))},
            {"an empty override", text("ProxyOverride", "", text("ProxyServer", "corp:8080", dword(1))),
             text("ProxyOverride", "", text("ProxyServer", "corp:8080", dword(1)))},
        };
        for (const auto& [name, user, afterRestore] : cases)
            QTest::addRow("%s: %s", wine ? "wine" : "simulated", name) << wine << user << afterRestore;
    }
    void enableThenRestoreRow()
    {
        QFETCH(bool, wine);
        QFETCH(RegistryValues, user);
        QFETCH(RegistryValues, afterRestore);
        if (wine && !_wine)
            QSKIP(qPrintable(_wineMissing));
        const std::shared_ptr<CommandRunner> runner = wine ? std::shared_ptr<CommandRunner>(_wine) : _host;
        // Each of Wine's reg.exe starts takes seconds on a loaded machine.
        const Millis timeout = wine ? 40s : 2000ms;
        const int port = LocalPortSet::current().httpPort();
        seed(*runner, user, timeout);
        QCOMPARE(listedValues(*runner, timeout), user);
        const QByteArray exportedBefore = wine ? exportedKey(*runner, _wineFolder->path(), timeout) : QByteArray();
        const std::shared_ptr<SystemProxy> systemProxy = proxyOn(runner, timeout);

        QVERIFY2(runTask(systemProxy->enable(port), 180000), qPrintable(_logged.join('\n')));
        QVERIFY(systemProxy->isActive());
        QCOMPARE(listedValues(*runner, timeout), ours(port));
        QVERIFY2(_journal->entry(SystemProxy::journalKind), "the user's values are on disk while the proxy is switched");
        QVERIFY(logged(QStringLiteral("System proxy enabled: 127.0.0.1:%1").arg(port)));

        QVERIFY2(runTask(systemProxy->restore(), 180000), qPrintable(_logged.join('\n')));
        QCOMPARE(listedValues(*runner, timeout), afterRestore);
        if (wine && user == afterRestore)
            QCOMPARE(exportedKey(*runner, _wineFolder->path(), timeout), exportedBefore);
        QVERIFY(!systemProxy->isActive());
        QCOMPARE(systemProxy->saved(), std::nullopt);
        QVERIFY2(!QFile::exists(journalPath()), "a restore clears its journal entry");
        QVERIFY(logged("Proxy settings restored"));
    }

    static void bypassListRows(bool wine)
    {
        QTest::addColumn<bool>("wine");
        QTest::addColumn<QString>("bypass");
        QTest::addColumn<bool>("switched"); // else left as it is, the connect refused
        const QString longList = QStringLiteral("a").repeated(32700);
        const QList<std::tuple<const char*, QString, bool, bool>> cases{
            // name, value, switched when read exactly, switched under Wine
            {"CR", "<local>\r*.corp", true, true},
            {"LF", "<local>\n*.corp", true, false},
            {"CR LF", "<local>\r\n*.corp", true, false},
            {"a CR at the end", "a.corp\r", true, true},
            {"a tab", "a.corp\t*.corp", true, true},
            {"32,700 characters", longList, false, false},
            {"40,000 characters", QStringLiteral("a").repeated(40000), false, false},
        };
        for (const auto& [name, value, exactly, underWine] : cases)
            QTest::addRow("%s: %s", wine ? "wine" : "read exactly", name) << wine << value << (wine ? underWine : exactly);
    }
    void bypassListRow()
    {
        QFETCH(bool, wine);
        QFETCH(QString, bypass);
        QFETCH(bool, switched);
        if (wine && !_wine)
            QSKIP(qPrintable(_wineMissing));
        const std::shared_ptr<CommandRunner> runner = wine ? std::shared_ptr<CommandRunner>(_wine) : _host;
        const Millis timeout = wine ? 40s : 2000ms;
        const QString key = SimulatedWindows::internetSettingsKey();
        std::function<QByteArray()> machine;
        if (wine) {
            seed(*runner, text("ProxyServer", "corp:8080", dword(1)), timeout);
            if (bypass.size() > 30000)
                importText(*runner, _wineFolder->path(), "ProxyOverride", bypass, timeout);
            else
                QVERIFY(runTask(runner->run("reg", {"add", InternetSettings::key(), "/v", "ProxyOverride", "/t", "REG_SZ", "/d", bypass, "/f"},
                                            timeout), 120000).succeeded());
            machine = [&] { return exportedKey(*runner, _wineFolder->path(), timeout); };
        } else {
            readExactly();
            setUser(text("ProxyServer", "corp:8080", dword(1)));
            host().setRegistryValue(key, "ProxyOverride", {"REG_SZ", bypass});
            machine = [this, key] {
                QByteArray values;
                for (const auto& [name, value] : host().registryValues(key))
                    values += (name + ' ' + value.type + ' ' + value.data + '\0').toUtf8();
                return values;
            };
        }
        const QByteArray before = machine();
        const int port = LocalPortSet::current().httpPort();

        std::shared_ptr<SystemProxy> systemProxy = proxyOn(runner, timeout);
        QCOMPARE(runTask(systemProxy->enable(port), 180000), switched);
        if (!switched) {
            QVERIFY(systemProxy->refusal());
            QCOMPARE(systemProxy->refusal()->code, QString(SystemProxy::notRestorableCode));
            QVERIFY2(machine() == before, "a value that cannot go back is never replaced");
            QVERIFY(!QFile::exists(journalPath()));
            return;
        }
        runTask(systemProxy->cleanupOnDisconnect(), 180000);
        const QByteArray disconnected = machine();
        QVERIFY2(disconnected == before, qPrintable(_logged.join('\n') + "\nbefore:\n" + QString::fromUtf8(before).toHtmlEscaped()
                                                    + "\nafter:\n" + QString::fromUtf8(disconnected).toHtmlEscaped()));
        QVERIFY(!QFile::exists(journalPath()));

        // Switched again, then the process is gone: the next start gives it back.
        QVERIFY(runTask(proxyOn(runner, timeout)->enable(port), 180000));
        SystemProxyOwnership::forgetThisRun();
        runTask(_journal->replay({proxyOn(runner, timeout)->journalHandlers()}), 180000);
        QVERIFY2(machine() == before, qPrintable(_logged.join('\n')));
        QVERIFY(!QFile::exists(journalPath()));
    }

private slots:
    void initTestCase()
    {
        LocalPortSet::current().setDefaults({base() + 8, base() + 7, base() + 9, base() + 10, base() + 11});
        if (WineCommandRunner::wineProgram().isEmpty()) {
            _wineMissing = "Wine is not installed (scripts/install-deps.sh installs Debian's wine); the reg.exe fidelity rows need it";
            return;
        }
        // One prefix for the whole run: its first start takes seconds.
        _wineFolder = std::make_unique<QTemporaryDir>();
        _wine = std::make_shared<WineCommandRunner>(_wineFolder->filePath("prefix"));
        QString why;
        if (!runTask(_wine->prepare(120s, &why), 180000)) {
            _wineMissing = "Wine could not make its prefix: " + why;
            _wine.reset();
        }
    }

    void cleanupTestCase()
    {
        LocalPortSet::current().setBindCheck({});
        if (_wine)
            runTask(_wine->shutdown(20s), 60000);
    }

    // The registry read as the Windows build reads it, through the Win32 layer's exact values.
    void readExactly()
    {
        PlatformContext context;
        context.registryReader = std::make_shared<SimulatedRegistryReader>(_host);
        PlatformContext::install(std::move(context));
    }

    void init()
    {
        // No exact reader: the values come from reg.exe's listing.
        PlatformContext::install(PlatformContext());
        _host = std::make_shared<SimulatedWindows>();
        _folder = std::make_unique<QTemporaryDir>();
        _journal = std::make_shared<RestoreJournal>(journalPath(), [this](const QString& line) { _logged << line; });
        _logged.clear();
        SystemProxyOwnership::forgetThisRun();
        // Binds as on Windows, where a bind to 127.0.0.1 beside a listener on 0.0.0.0 succeeds.
        LocalPortSet::current().setBindCheck([this](int port) { return host().bindsOnLoopback(port); });
    }

    void cleanup() { QCOMPARE(host().unknownCommands(), QStringList()); }

    void defaults()
    {
        QCOMPARE(SystemProxy::Timings().regTimeout, 2000ms);
        QCOMPARE(SystemProxy::Timings().restoreBound, 6000ms);
        QVERIFY(!proxy()->isActive());
        QCOMPARE(proxy()->saved(), std::nullopt);
    }

    // --- the same table on the simulated registry and on Wine's reg.exe ---------------------

    void enableThenRestoreGivesEveryValueBack_data() { enableThenRestoreRows(false); }
    void enableThenRestoreGivesEveryValueBack() { enableThenRestoreRow(); }
    // Each Wine row costs about twenty reg.exe starts (half a second each on an idle machine,
    // several on a loaded one): the rows have a function of their own, so that a run function
    // by function gives them their own time.
    void enableThenRestoreUnderWineGivesEveryValueBack_data() { enableThenRestoreRows(true); }
    void enableThenRestoreUnderWineGivesEveryValueBack() { enableThenRestoreRow(); }

    // A bypass list with a line break or a tab, or longer than reg.exe's command line carries:
    // given back byte for byte after a disconnect and after a crash and the next start, or
    // never changed at all. The Windows build reads the stored value exactly; Wine's reg.exe
    // lists a line break over two lines, which its listing cannot show exactly.
    void aBypassListRegExeHardlyCarriesComesBackExactlyOrStays_data() { bypassListRows(false); }
    void aBypassListRegExeHardlyCarriesComesBackExactlyOrStays() { bypassListRow(); }
    void aBypassListUnderWineComesBackExactlyOrStays_data() { bypassListRows(true); }
    void aBypassListUnderWineComesBackExactlyOrStays() { bypassListRow(); }

    // --- the simulated registry -----------------------------------------------------------

    void theJournalHoldsThePortAndTheUsersValuesBeforeTheSwitch()
    {
        setUser(corpSettings());
        // The journal is written before the first value changes: a switch that then fails
        // still leaves the user's values on disk.
        host().addFault("reg add", {.exitCode = 1, .errorText = "ERROR: Access is denied."});
        QVERIFY(!runTask(proxy()->enable(10809)));
        QVERIFY(logged("Failed to set system proxy (enable=1, server=1)"));
        const std::optional<Json> entry = _journal->entry(SystemProxy::journalKind);
        QVERIFY(entry);
        QCOMPARE(JsonUtil::dump(*entry), std::string(R"({"port":10809,"ports":[10809],"saved":{"ProxyEnable":1,"ProxyServer":"corp:8080",)"
                                                     R"("AutoConfigURL":"http://pac.corp/proxy.pac?user=a&b=c",)"
                                                     R"("ProxyOverride":"*.corp;<local>","exact":{)"
                                                     R"("AutoConfigURL":{"type":"REG_SZ","data":"http://pac.corp/proxy.pac?user=a&b=c"},)"
                                                     R"("ProxyEnable":{"type":"REG_DWORD","data":"1"},)"
                                                     R"("ProxyOverride":{"type":"REG_SZ","data":"*.corp;<local>"},)"
                                                     R"("ProxyServer":{"type":"REG_SZ","data":"corp:8080"}}},)"
                                                     R"("pending":["ProxyEnable","AutoConfigURL","ProxyOverride","ProxyServer"],)"
                                                     R"("forced":[]})"));
    }

    // No switch without its record: the proxy stays as the user has it and the enable says why.
    void aJournalThatCannotBeWrittenLeavesTheProxyAlone()
    {
        setUser(corpSettings());
        QFile blocker(_folder->filePath("not-a-folder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        _journal = std::make_shared<RestoreJournal>(_folder->filePath("not-a-folder/" + QString(RestoreJournal::fileName)),
                                                    [this](const QString& line) { _logged << line; });
        host().clearCommands();
        const std::shared_ptr<SystemProxy> systemProxy = proxy();
        QVERIFY(!runTask(systemProxy->enable(10809)));
        QVERIFY(systemProxy->refusal());
        QCOMPARE(systemProxy->refusal()->code, QString(SystemProxy::notRecordedCode));
        QVERIFY2(systemProxy->refusal()->reason.contains("restore journal"), qPrintable(systemProxy->refusal()->reason));
        QVERIFY(!host().wasRun("reg add") && !host().wasRun("reg delete"));
        QCOMPARE(registry(), corpSettings());
        QVERIFY(!systemProxy->isActive());
    }

    void aFailedQuerySwitchesNothingAndDeletesNothingLater_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("a query that hangs") << "/v ProxyServer";
        QTest::newRow("a query refused") << "/v AutoConfigURL";
    }
    void aFailedQuerySwitchesNothingAndDeletesNothingLater()
    {
        QFETCH(QString, fault);
        setUser(corpSettings());
        const QString line = "reg query \"" + InternetSettings::key() + "\" ";
        if (fault.contains("ProxyServer"))
            host().addFault(line + fault, {.hang = true});
        else
            host().addFault(QRegularExpression("^reg query"), {.exitCode = 1, .errorText = "ERROR: Access is denied."});
        host().clearCommands();
        const std::shared_ptr<SystemProxy> systemProxy = proxy();
        QVERIFY(!runTask(systemProxy->enable(10809)));
        QVERIFY(!host().wasRun("reg add") && !host().wasRun("reg delete"));
        QVERIFY(!QFile::exists(journalPath()));
        QVERIFY(std::any_of(_logged.cbegin(), _logged.cend(), [](const QString& l) { return l.startsWith("Error enabling system proxy: could not read"); }));

        // The connect marks system-proxy mode even after a failed switch; its disconnect must
        // not write defaults over what the user has.
        host().clearFaults();
        systemProxy->setActive(true);
        runTask(systemProxy->cleanupOnDisconnect());
        QCOMPARE(registry(), corpSettings());
        QVERIFY(logged("Warning: no saved proxy settings to restore"));
    }

    void enablingTwiceKeepsTheUsersValues()
    {
        setUser(corpSettings());
        const std::shared_ptr<SystemProxy> systemProxy = proxy();
        QVERIFY(runTask(systemProxy->enable(10809)));
        QVERIFY(runTask(systemProxy->enable(10810)));
        QCOMPARE(registry(), ours(10810));
        QVERIFY(runTask(systemProxy->restore()));
        QCOMPARE(registry(), corpSettings());
    }

    void ourOwnLeftoverIsNeverSavedAsTheUsers()
    {
        // This run's own switch whose restore did not get through, without a journal: the
        // value is ours.
        SystemProxyOwnership::noteSwitchedTo(10809);
        setUser(ours(10809));
        const std::shared_ptr<SystemProxy> systemProxy = proxy();
        QVERIFY(runTask(systemProxy->enable(10809)));
        QCOMPARE(systemProxy->saved()->proxyEnable, std::optional<qint64>(0));
        QCOMPARE(systemProxy->saved()->proxyServer, std::nullopt);
        QVERIFY(runTask(systemProxy->restore()));
        QCOMPARE(registry(), text("ProxyOverride", "<local>", dword(0)));

        // With a journal left by that run, its saved values are the user's.
        ProxySettings corp{1, "corp:8080", kCorpPac, "*.corp;<local>"};
        _journal->record(SystemProxy::journalKind, Json{{"port", 11190}, {"saved", corp.toJson()}});
        setUser(ours(11190));
        QVERIFY(runTask(systemProxy->enable(10809)));
        QCOMPARE(systemProxy->saved()->proxyServer, corp.proxyServer);
        QVERIFY(runTask(systemProxy->restore()));
        QCOMPARE(registry(), corpSettings());
    }

    // Another program's loopback proxy, recorded nowhere, is the user's like any other.
    void anotherToolsLoopbackProxyIsSavedAndGivenBack()
    {
        const RegistryValues tool = text("ProxyOverride", "localhost;127.*", text("ProxyServer", "127.0.0.1:10809", dword(1)));
        setUser(tool);
        const std::shared_ptr<SystemProxy> systemProxy = proxy();
        QVERIFY(runTask(systemProxy->enable(base() + 9)));
        QCOMPARE(systemProxy->saved()->proxyServer, std::optional<QString>("127.0.0.1:10809"));
        runTask(systemProxy->cleanupOnDisconnect());
        QCOMPARE(registry(), tool);
        QVERIFY(!QFile::exists(journalPath()));
    }

    void forceDisableTouchesOnlyOurValues_data()
    {
        QTest::addColumn<QString>("proxyServer");
        QTest::addColumn<bool>("ours");
        QTest::newRow("the port the journal recorded") << "127.0.0.1:11190" << true;
        QTest::newRow("a port this run switched to") << "127.0.0.1:11200" << true;
        QTest::newRow("per protocol") << "http=127.0.0.1:11190;https=127.0.0.1:11190" << true;
        for (int port = 10807; port <= 10811; ++port)
            QTest::addRow("another tool on 127.0.0.1:%d", port) << QStringLiteral("127.0.0.1:%1").arg(port) << false;
        QTest::newRow("the current set's HTTP port, not switched to") << QStringLiteral("127.0.0.1:%1").arg(base() + 9) << false;
        QTest::newRow("another loopback port") << "127.0.0.1:10812" << false;
        QTest::newRow("a longer number") << "127.0.0.1:111900" << false;
        QTest::newRow("the user's own") << "corp:8080" << false;
    }
    void forceDisableTouchesOnlyOurValues()
    {
        QFETCH(QString, proxyServer);
        QFETCH(bool, ours);
        SystemProxyOwnership::noteSwitchedTo(11200);
        _journal->record(SystemProxy::journalKind, Json{{"port", 11190}, {"saved", ProxySettings().toJson()}});
        const RegistryValues user = text("ProxyOverride", "<local>", text("AutoConfigURL", kCorpPac, text("ProxyServer", proxyServer, dword(1))));
        setUser(user);
        host().clearCommands();
        runTask(proxy()->forceDisable());
        if (!ours)
            QCOMPARE(host().countOf("reg add") + host().countOf("reg delete"), 0);
        // Only what still holds the client's values: a PAC address it never wrote stays.
        QCOMPARE(registry(), ours ? text("AutoConfigURL", kCorpPac, dword(0)) : user);
        QCOMPARE(logged("System proxy forcefully disabled"), ours);
        if (ours) {
            const Json forced = (*_journal->entry(SystemProxy::journalKind))["forced"];
            QCOMPARE(JsonUtil::dump(forced), std::string(R"(["ProxyEnable","ProxyOverride","ProxyServer"])"));
        }
    }

    void tunModeDisconnectKeepsTheUsersProxyAndRemovesOurs()
    {
        setUser(corpSettings());
        runTask(proxy()->cleanupOnDisconnect());
        QCOMPARE(registry(), corpSettings());

        // Another tool's proxy on one of the default ports stays; one this run set goes.
        setUser(text("ProxyServer", "127.0.0.1:10810", dword(1)));
        runTask(proxy()->cleanupOnDisconnect());
        QCOMPARE(registry(), text("ProxyServer", "127.0.0.1:10810", dword(1)));
        SystemProxyOwnership::noteSwitchedTo(10810);
        runTask(proxy()->cleanupOnDisconnect());
        QCOMPARE(registry(), dword(0));
    }

    // A write-back that fails or hangs never takes back what was given back already; what is
    // left stays in the journal, value by value, and the next start's replay completes it.
    void aFailedWriteBackKeepsWhatWasRestoredAndTheReplayCompletesIt_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("fault"); // "fails", "hangs", "no effect"
        for (const QString& value : kNames)
            for (const char* fault : {"fails", "hangs", "no effect"})
                QTest::addRow("%s %s", qPrintable(value), fault) << value << QString::fromLatin1(fault);
    }
    void aFailedWriteBackKeepsWhatWasRestoredAndTheReplayCompletesIt()
    {
        QFETCH(QString, value);
        QFETCH(QString, fault);
        // ProxyEnable the user had off: its write-back changes something.
        const RegistryValues user = text("ProxyOverride", "*.corp;<local>", text("AutoConfigURL", kCorpPac, text("ProxyServer", "corp:8080", dword(0))));
        setUser(user);
        const std::shared_ptr<SystemProxy> systemProxy = proxyOn(_host, 100ms);
        systemProxy->setTimings({100ms, 400ms, 700ms});
        QVERIFY(runTask(systemProxy->enable(11190)));
        // Each of the four is written back with "reg add" here; the fault hits that one command.
        const QString writeBack = "reg add \"" + InternetSettings::key() + "\" /v " + value + " ";
        SimulatedWindows::CommandFault commandFault;
        if (fault == "fails")
            commandFault = {.exitCode = 1, .errorText = "ERROR: Access is denied."};
        else if (fault == "hangs")
            commandFault = {.hang = true};
        else
            commandFault = {.exitCode = 0};
        // The write-back and its one retry.
        commandFault.times = 2;
        host().addFault(writeBack, commandFault);
        runTask(systemProxy->cleanupOnDisconnect());
        QVERIFY(!systemProxy->isActive());

        // Every other value is the user's again, and the proxy no longer names our port.
        const RegistryValues now = registry();
        for (const QString& name : kNames)
            if (name != value)
                QVERIFY2(now.value(name) == user.value(name), qPrintable(name + ": " + now.value(name)));
        QVERIFY(!now.value("ProxyServer").contains("127.0.0.1"));
        const std::optional<Json> entry = _journal->entry(SystemProxy::journalKind);
        // A value the fault left as the user had it anyway is verified in place.
        if (now == user) {
            QVERIFY(!entry);
        } else {
            QVERIFY(entry);
            QCOMPARE(JsonUtil::dump((*entry)["pending"]), "[\"" + value.toStdString() + "\"]");
        }

        host().clearFaults();
        SystemProxyOwnership::forgetThisRun(); // the next start
        runTask(_journal->replay({proxy()->journalHandlers()}));
        QCOMPARE(registry(), user);
        QVERIFY(!_journal->entry(SystemProxy::journalKind));
    }

    // An engine is ended while a round of probes is under way (another step asked about its
    // port just before): what that round found is from before the end, so it is asked again
    // and nothing of it is kept.
    void aProbeRoundAnEnginesEndOvertookKeepsNothing()
    {
        const int port = TestPorts::reservePort();
        bool engineStillThere = true;
        LocalPortSet::current().setBindCheck([&](int probed) {
            if (probed == port && std::exchange(engineStillThere, false)) {
                SystemProxyOwnership::forgetProbedPorts();
                return false;
            }
            return host().bindsOnLoopback(probed);
        });
        const QString server = QStringLiteral("127.0.0.1:%1").arg(port);
        QCOMPARE(runTask(SystemProxyOwnership::unattendedPorts(server, {port})), QSet<int>{port});
        QCOMPARE(runTask(SystemProxyOwnership::unattendedPorts(server, {port})), QSet<int>{port});
    }

    void aWriteBackThatFailsOnceIsWrittenAgain_data()
    {
        QTest::addColumn<QString>("value");
        for (const QString& value : kNames)
            QTest::newRow(qPrintable(value)) << value;
    }
    void aWriteBackThatFailsOnceIsWrittenAgain()
    {
        QFETCH(QString, value);
        const RegistryValues user = text("ProxyOverride", "*.corp;<local>", text("AutoConfigURL", kCorpPac, text("ProxyServer", "corp:8080", dword(0))));
        setUser(user);
        const std::shared_ptr<SystemProxy> systemProxy = proxy();
        QVERIFY(runTask(systemProxy->enable(11190)));
        host().addFault("reg add \"" + InternetSettings::key() + "\" /v " + value + " ",
                        {.exitCode = 1, .errorText = "ERROR: Access is denied.", .times = 1});
        runTask(systemProxy->cleanupOnDisconnect());
        QCOMPARE(registry(), user);
        QVERIFY(!_journal->entry(SystemProxy::journalKind));
        QVERIFY(logged("Proxy settings restored"));
    }

    void aFailedRestoreKeepsTheJournalEntry()
    {
        setUser(corpSettings());
        const std::shared_ptr<SystemProxy> systemProxy = proxy();
        QVERIFY(runTask(systemProxy->enable(10809)));
        host().addFault("reg add \"" + InternetSettings::key() + "\" /v ProxyServer", {.exitCode = 1, .errorText = "ERROR: Access is denied."});
        QVERIFY(!runTask(systemProxy->restore()));
        QVERIFY(logged("Warning: failed to restore proxy settings"));
        QVERIFY2(_journal->entry(SystemProxy::journalKind), "the next start may still give the values back");
        QVERIFY(!systemProxy->isActive());
    }

    // --- the journal's replay -----------------------------------------------------------------

    void replayGivesBackWhatStillHoldsOurs_data()
    {
        QTest::addColumn<RegistryValues>("now");
        QTest::addColumn<QStringList>("forced");
        QTest::addColumn<RegistryValues>("afterReplay");
        const RegistryValues partly = text("ProxyOverride", "<local>", text("ProxyServer", "corp:8080", dword(1)));
        QTest::newRow("our proxy still on") << ours(11190) << QStringList() << corpSettings();
        QTest::newRow("the server back, PAC and bypass list still ours") << partly << QStringList() << corpSettings();
        QTest::newRow("switched off by the forced disable") << text("ProxyServer", "127.0.0.1:11190", dword(0))
                                                           << QStringList{"ProxyEnable", "ProxyOverride"} << corpSettings();
        QTest::newRow("deleted by the forced disable") << dword(0) << QStringList{"ProxyEnable", "ProxyServer", "ProxyOverride"}
                                                       << corpSettings();
        QTest::newRow("the user set a proxy of their own since") << text("ProxyServer", "home:3128", dword(1)) << QStringList()
                                                                 << text("ProxyServer", "home:3128", dword(1));
        QTest::newRow("another tool's loopback proxy since") << text("ProxyServer", "127.0.0.1:10809", dword(1)) << QStringList()
                                                             << text("ProxyServer", "127.0.0.1:10809", dword(1));
        QTest::newRow("the user switched it off since, not the forced disable")
            << text("ProxyOverride", "*.corp;<local>", text("AutoConfigURL", kCorpPac, text("ProxyServer", "corp:8080", dword(0))))
            << QStringList()
            << text("ProxyOverride", "*.corp;<local>", text("AutoConfigURL", kCorpPac, text("ProxyServer", "corp:8080", dword(0))));
    }
    void replayGivesBackWhatStillHoldsOurs()
    {
        QFETCH(RegistryValues, now);
        QFETCH(QStringList, forced);
        QFETCH(RegistryValues, afterReplay);
        const ProxySettings corp{1, "corp:8080", kCorpPac, "*.corp;<local>"};
        Json names = Json::array();
        for (const QString& name : forced)
            names.push_back(name.toStdString());
        _journal->record(SystemProxy::journalKind, Json{{"port", 11190}, {"saved", corp.toJson()}, {"forced", names}});
        setUser(now);
        runTask(_journal->replay({proxy()->journalHandlers()}));
        QCOMPARE(registry(), afterReplay);
        QVERIFY(!_journal->entry(SystemProxy::journalKind));
    }

    void replayKeepsItsEntryWhenTheRegistryCannotBeRead()
    {
        _journal->record(SystemProxy::journalKind, Json{{"port", 11190}, {"saved", ProxySettings().toJson()}});
        setUser(ours(11190));
        host().addFault("reg query", {.hang = true});
        runTask(_journal->replay({proxyOn(_host, 50ms)->journalHandlers()}));
        QVERIFY(_journal->entry(SystemProxy::journalKind));
        host().clearFaults();
        QCOMPARE(registry(), ours(11190));
    }

    void anUnreadableEntryOnlySwitchesOurProxyOff()
    {
        _journal->record(SystemProxy::journalKind, Json{{"port", "not a port"}});
        setUser(ours(10809));
        runTask(_journal->replay({proxy()->journalHandlers()}));
        // "<local>" alone is the Windows default as much as ours: without a record it stays.
        QCOMPARE(registry(), text("ProxyOverride", "<local>", dword(0)));
        QVERIFY(logged("Restore journal: the system proxy entry is unreadable, ignored"));
        QCOMPARE(_journal->entry(SystemProxy::journalKind), std::nullopt);
    }

    // Without a journal to read, a loopback proxy on a port the engine may move to is another
    // program's while something listens there (its own tool on 127.0.0.1:10809); a dead one
    // breaks every page and goes, "<local>" apart.
    void anUnreadableJournalTakesOnlyADeadLoopbackProxy_data()
    {
        QTest::addColumn<QByteArray>("journal"); // empty: a folder stands at its name
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<bool>("onAllAddresses"); // the listener's socket is 0.0.0.0:port
        const QList<std::pair<const char*, QByteArray>> journals{
            {"cut short", QByteArray(R"({"version":1,"entries":{"systemProxy":{"port":10809,"saved":{}}}})").left(50)},
            {"a folder", QByteArray()},
            {"another layout", R"({"version":7,"changes":[{"systemProxy":{"port":10809}}]})"},
        };
        for (const auto& [name, bytes] : journals) {
            QTest::addRow("%s, another tool listening on 10809", name) << bytes << 10809 << true << false;
            QTest::addRow("%s, a dead proxy on the set's HTTP port", name) << bytes << base() + 9 << false << false;
            QTest::addRow("%s, a tool listening on the set's HTTP port", name) << bytes << base() + 9 << true << false;
            // Windows lets the client's bind to 127.0.0.1 pass beside it: only a connect tells.
            QTest::addRow("%s, another tool listening on 0.0.0.0:10809", name) << bytes << 10809 << true << true;
            QTest::addRow("%s, a tool listening on 0.0.0.0 of the set's HTTP port", name) << bytes << base() + 9 << true << true;
        }
    }
    void anUnreadableJournalTakesOnlyADeadLoopbackProxy()
    {
        QFETCH(QByteArray, journal);
        QFETCH(int, port);
        QFETCH(bool, listening);
        QFETCH(bool, onAllAddresses);
        if (journal.isEmpty()) {
            QVERIFY(QDir().mkpath(journalPath()));
        } else {
            QFile file(journalPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(journal);
        }
        QVERIFY(!_journal->isReadable());
        // Another program's listener; a port someone else holds already listens as well.
        QTcpServer tool;
        if (onAllAddresses) {
            // The host's 0.0.0.0 socket; a real loopback listener answers its connects.
            host().addProcess("tool.exe", {SimSocket{"TCP", "0.0.0.0", port}});
            if (!tool.listen(QHostAddress::LocalHost, quint16(port)))
                QSKIP("the port is held on this machine");
            QVERIFY(LocalPortSet::current().bindsNow(port));
        } else if (listening && !tool.listen(QHostAddress::LocalHost, quint16(port))) {
            QVERIFY2(!LocalPortSet::current().bindsNow(port), "the port is neither ours to hold nor held");
        }
        const RegistryValues user = ours(port);
        setUser(user);
        runTask(_journal->replay({proxy()->journalHandlers()}));
        QCOMPARE(registry(), listening ? user : text("ProxyOverride", "<local>", dword(0)));
        QVERIFY(std::any_of(_logged.cbegin(), _logged.cend(),
                            [](const QString& l) { return l.startsWith("Restore journal unreadable, ignored: "); }));
        if (!listening)
            QVERIFY(std::any_of(_logged.cbegin(), _logged.cend(),
                                [](const QString& l) { return l.startsWith("The restore journal could not be read"); }));
    }
};

QV_REGISTER_TEST(SystemProxyTest)
#include "SystemProxyTest.moc"
