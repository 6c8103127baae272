#include "app/OrphanedProxyCleanup.h"

#include "app/ClientProxyPorts.h"
#include "logging/LogWriter.h"
#include "logging/StartupLog.h"
#include "services/engine/network/ProxySettings.h"
#include "services/engine/network/RestoreJournal.h"
#include "services/engine/network/SystemProxy.h"
#include "services/engine/network/SystemProxyOwnership.h"

#include "support/EngineTestAssets.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestPorts.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include "services/engine/LocalPortSet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <vector>

namespace {
// Loopback listeners whose accept queue is full: a further connect gets no answer at all, as
// a busy or filtering listener gives on Windows, so a probe of the port waits out its bound.
class UnansweringListeners
{
public:
    UnansweringListeners() = default;
    UnansweringListeners(const UnansweringListeners&) = delete;
    UnansweringListeners& operator=(const UnansweringListeners&) = delete;
    ~UnansweringListeners()
    {
        for (const int fd : _fds)
            ::close(fd);
    }

    bool hold(int port)
    {
        const sockaddr_in address = loopback(port);
        const int listener = open();
        if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener, 0) != 0)
            return false;
        // With a backlog of 0 the queue holds one connection: this one fills it.
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (client < 0)
            return false;
        _fds.push_back(client);
        ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        pollfd waiting{client, POLLOUT, 0};
        return ::poll(&waiting, 1, 2000) == 1;
    }

private:
    static sockaddr_in loopback(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    int open()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return fd;
        _fds.push_back(fd);
        // As every listener of ours binds (Qt's included): a connection of an earlier test on
        // the port, waiting out its close, does not keep this one from binding.
        const int reuse = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        return fd;
    }

    std::vector<int> _fds;
};
} // namespace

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
        // Binds as on Windows, where a bind to 127.0.0.1 beside a listener on 0.0.0.0 succeeds.
        LocalPortSet::current().setBindCheck([this](int port) { return host().bindsOnLoopback(port); });
    }

    void cleanupTestCase() { LocalPortSet::current().setBindCheck({}); }

    void cleanup()
    {
        host().clearFaults();
        host().clearCommands();
        host().removeRegistryValue(SimulatedWindows::internetSettingsKey(), "ProxyServer");
        host().removeRegistryValue(SimulatedWindows::internetSettingsKey(), "ProxyEnable");
        host().removeRegistryValue(SimulatedWindows::internetSettingsKey(), "ProxyOverride");
        QFile::remove(ClientProxyPorts::journalPath());
        SystemProxyOwnership::forgetThisRun();
    }

    // Ours only when the journal (kept because its replay could not give the values back)
    // recorded the port; any other loopback proxy is another program's.
    void clearsOnlyTheClientsOwnProxy_data()
    {
        QTest::addColumn<QString>("proxyServer");
        QTest::addColumn<QString>("journal"); // "port": an entry of port 11190; "unreadable"; "": none
        QTest::addColumn<bool>("hang");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("the port the journal recorded") << "127.0.0.1:11190" << "port" << false << true;
        QTest::newRow("per protocol, recorded") << "http=127.0.0.1:11190;https=127.0.0.1:11190" << "port" << false << true;
        QTest::newRow("a moved port, the entry unreadable") << "127.0.0.1:10829" << "unreadable" << false << true;
        for (const char* port : {"10807", "10808", "10809", "10810"})
            QTest::addRow("another tool on %s, no journal", port) << QStringLiteral("127.0.0.1:") + port << "" << false << false;
        QTest::newRow("another tool on 10809 beside our entry") << "127.0.0.1:10809" << "port" << false << false;
        QTest::newRow("company proxy") << "corp:8080" << "port" << false << false;
        QTest::newRow("local proxy of the user") << "127.0.0.1:8888" << "" << false << false;
        QTest::newRow("port with more digits") << "127.0.0.1:111900" << "port" << false << false;
        QTest::newRow("absent") << "" << "port" << false << false;
        QTest::newRow("registry times out") << "127.0.0.1:11190" << "port" << true << false;
    }

    void clearsOnlyTheClientsOwnProxy()
    {
        QFETCH(QString, proxyServer);
        QFETCH(QString, journal);
        QFETCH(bool, hang);
        QFETCH(bool, cleared);
        const QString key = SimulatedWindows::internetSettingsKey();
        host().setRegistryValue(key, "ProxyEnable", {"REG_DWORD", "1"});
        if (!proxyServer.isEmpty())
            host().setRegistryValue(key, "ProxyServer", {"REG_SZ", proxyServer});
        QDir().mkpath(_platform->paths().applicationSupportDir());
        RestoreJournal file(ClientProxyPorts::journalPath(), [](const QString&) {});
        const ProxySettings corp{1, QString("corp:8080"), std::nullopt, std::nullopt};
        if (journal == "port")
            file.record(SystemProxy::journalKind, Json{{"port", 11190}, {"saved", corp.toJson()}});
        else if (journal == "unreadable")
            file.record(SystemProxy::journalKind, Json{{"port", "?"}});
        if (hang)
            host().addFault("reg query", {.hang = true});
        const auto before = host().internetSettings();

        runTask(OrphanedProxyCleanup::run(_platform->hostPointer(), {Millis(100)}));

        if (cleared) {
            QVERIFY(!host().registryValue(key, "ProxyServer"));
            // ProxyEnable 1 is what the user had before the switch: only ours is switched off.
            QCOMPARE(host().registryValue(key, "ProxyEnable")->data, QString(journal == "port" ? "1" : "0"));
        } else {
            QCOMPARE(host().internetSettings(), before);
            QCOMPARE(host().countOf("reg add") + host().countOf("reg delete"), 0);
        }
        QVERIFY(host().unknownCommands().isEmpty());
        if (cleared && journal == "port") {
            // Switched off, not forgotten: the next start's replay still gives the user's back.
            host().clearFaults();
            auto restoring = std::make_shared<SystemProxy>(_platform->hostPointer(),
                                                           std::make_shared<RestoreJournal>(ClientProxyPorts::journalPath(), [](const QString&) {}),
                                                           [](const QString&) {});
            runTask(file.replay({restoring->journalHandlers()}));
            QCOMPARE(host().registryValue(key, "ProxyServer")->data, QString("corp:8080"));
            QCOMPARE(host().registryValue(key, "ProxyEnable")->data, QString("1"));
        }
    }

    // The step switches ProxyEnable and ProxyServer off and nothing else: a bypass list of
    // "<local>" stays, recorded or not. Without a journal to read, a moved port is ours only
    // while nothing listens on it.
    void onlyTheSwitchAndTheServerAreCleared_data()
    {
        QTest::addColumn<QString>("journal"); // "port": an entry of port 11190; "unreadable": an entry; "cut short": the file
        QTest::addColumn<QString>("proxyServer");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<bool>("onAllAddresses"); // the program's socket is 0.0.0.0:port
        QTest::newRow("recorded") << "port" << "127.0.0.1:11190" << false << false;
        QTest::newRow("the entry unreadable") << "unreadable" << "127.0.0.1:10829" << false << false;
        QTest::newRow("the journal cut short") << "cut short" << "127.0.0.1:10829" << false << false;
        QTest::newRow("the journal cut short, a program listening") << "cut short" << "127.0.0.1:10829" << true << false;
        // Windows lets the client's bind to 127.0.0.1 pass beside it: only a connect tells.
        QTest::newRow("the journal cut short, a program on 0.0.0.0:10809") << "cut short" << "127.0.0.1:10809" << true << true;
    }
    void onlyTheSwitchAndTheServerAreCleared()
    {
        QFETCH(QString, journal);
        QFETCH(QString, proxyServer);
        QFETCH(bool, listening);
        QFETCH(bool, onAllAddresses);
        const QString key = SimulatedWindows::internetSettingsKey();
        host().setRegistryValue(key, "ProxyEnable", {"REG_DWORD", "1"});
        host().setRegistryValue(key, "ProxyServer", {"REG_SZ", proxyServer});
        host().setRegistryValue(key, "ProxyOverride", {"REG_SZ", "<local>"});
        QDir().mkpath(_platform->paths().applicationSupportDir());
        RestoreJournal file(ClientProxyPorts::journalPath(), [](const QString&) {});
        if (journal == "port")
            file.record(SystemProxy::journalKind, Json{{"port", 11190}, {"saved", ProxySettings().toJson()}});
        else if (journal == "unreadable")
            file.record(SystemProxy::journalKind, Json{{"port", "?"}});
        else
            EngineTestAssets::writeFile(ClientProxyPorts::journalPath(),
                                        QByteArray(R"({"version":1,"entries":{"systemProxy":{"port":10829}}})").left(30));
        const quint16 port = quint16(proxyServer.section(':', -1).toInt());
        QTcpServer tool;
        const qint64 program = onAllAddresses ? host().addProcess("tool.exe", {SimSocket{"TCP", "0.0.0.0", port}}) : 0;
        const auto ended = qScopeGuard([this, program] {
            if (program)
                host().terminate(program);
        });
        if (onAllAddresses) {
            // The host's 0.0.0.0 socket; a real loopback listener answers its connects.
            if (!tool.listen(QHostAddress::LocalHost, port))
                QSKIP("the port is held on this machine");
            QVERIFY(LocalPortSet::current().bindsNow(port));
        } else if (listening && !tool.listen(QHostAddress::LocalHost, port)) {
            QVERIFY2(!LocalPortSet::current().bindsNow(port), "the port is neither ours to hold nor held");
        }
        const auto before = host().internetSettings();

        LogWriter::flush(Millis(2000));
        const qint64 logged = QFileInfo(StartupLog::_file()).size(); // the log writer keeps its file open
        runTask(OrphanedProxyCleanup::run(_platform->hostPointer(), {Millis(1000)}));

        LogWriter::flush(Millis(2000));
        QFile log(StartupLog::_file());
        const bool said = log.open(QIODevice::ReadOnly) && log.readAll().mid(logged).contains("The restore journal could not be read");
        QCOMPARE(said, journal != "port");
        if (listening) {
            QCOMPARE(host().internetSettings(), before);
            return;
        }
        QVERIFY(!host().registryValue(key, "ProxyServer"));
        QCOMPARE(host().registryValue(key, "ProxyEnable")->data, QString("0"));
        QCOMPARE(host().registryValue(key, "ProxyOverride")->data, QString("<local>"));
    }

    // A value naming 200 of the ports the engine's set may move to, none answering a connect,
    // the journal unreadable: the start-up's step probes each once, side by side, and waits
    // one refusal bound in all (not one per port, twice); none counts as this client's.
    void manyUnansweredPortsCostOneProbeBound()
    {
        LocalPortSet& set = LocalPortSet::current();
        const LocalPortSet::Ports defaults = set.defaults();
        const LocalPortSet::Timings timings = set.timings();
        const int base = TestPorts::reserveBlock();
        set.setDefaults({base + 1, base, base + 2, base + 3, base + 4});
        LocalPortSet::Timings shortened = timings;
        shortened.refusalWait = Millis(500);
        set.setTimings(shortened);
        // As Windows answers a bind beside another program's listener on all addresses.
        set.setBindCheck([](int) { return true; });
        const auto restore = qScopeGuard([&] {
            set.setDefaults(defaults);
            set.setTimings(timings);
            set.setBindCheck([this](int port) { return host().bindsOnLoopback(port); });
        });
        UnansweringListeners listeners;
        QStringList named;
        for (int offset = 0; offset <= LocalPortSet::candidateSpan; offset += LocalPortSet::candidateStep)
            for (int role = 0; role < 5; ++role) {
                const int port = base + role + offset;
                QVERIFY2(listeners.hold(port), qPrintable(QString::number(port)));
                named << QStringLiteral("127.0.0.1:%1").arg(port);
            }
        QCOMPARE(named.size(), 200);
        const QString key = SimulatedWindows::internetSettingsKey();
        host().setRegistryValue(key, "ProxyEnable", {"REG_DWORD", "1"});
        host().setRegistryValue(key, "ProxyServer", {"REG_SZ", named.join(';')});
        QDir().mkpath(_platform->paths().applicationSupportDir());
        EngineTestAssets::writeFile(ClientProxyPorts::journalPath(), QByteArray(R"({"version":1,"entries":{"systemProxy":{"port":10808}}})").left(28));
        const auto before = host().internetSettings();

        QElapsedTimer clock;
        clock.start();
        runTask(OrphanedProxyCleanup::run(_platform->hostPointer(), {Millis(1000)}), 600000);
        const qint64 elapsed = clock.elapsed();

        QVERIFY2(elapsed < TestBounds::allow(shortened.refusalWait + Millis(500)).count(), qPrintable(QString::number(elapsed)));
        QCOMPARE(host().internetSettings(), before); // an unanswered port is another program's
    }
};

QV_REGISTER_TEST(OrphanedProxyCleanupTest)
#include "OrphanedProxyCleanupTest.moc"
