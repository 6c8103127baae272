// What the elevated engines run and load as code is the bundled file the engine checked, until
// they have ended: a program of the user that swaps the Wintun library, the engine folder or the
// application-support folder at any moment from the check to the adapter being up gets nothing
// loaded of its own, and nothing of the user's is left changed.
#include "base/Console.h"
#include "services/engine/V2RayService.h"
#include "support/ConsoleCapture.h"
#include "support/EngineStandIns.h"
#include "support/EngineTestAssets.h"
#include "support/FolderSnapshot.h"
#include "support/RestoreTestMachine.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/TestServers.h"
#include "V2RayServiceTestAccess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

namespace {
using namespace std::chrono_literals;

const QStringList apiAddresses{"104.18.0.1", "104.18.0.2", "104.18.0.3"};
const QByteArray usersLibrary = "the user's own wintun.dll";

V2RayServiceTestAccess& access()
{
    static V2RayServiceTestAccess access(V2RayService::instance());
    return access;
}

V2RayService& engine()
{
    return V2RayService::instance();
}

Server server()
{
    Server vless = TestServers::vless();
    vless.host = QStringLiteral("203.0.113.10");
    return vless;
}

ConnectionEngine::ConnectOptions globalTun()
{
    ConnectionEngine::ConnectOptions options;
    options.routingMode = QStringLiteral("global");
    return options;
}

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// The folder a program of the user renames away and plants again, with the engines copied
// into it and its own library beside them.
struct Swap
{
    QString folder; // empty for the library alone
    QString moved;  // where the checked folder or library went
};
} // namespace

class V2RayServiceRunningCodeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    QString _usersFile; // the library the user brought, in its own folder
    std::optional<Swap> _swapped;
    QString _refusal;

    SimulatedWindows& host() { return _platform->host(); }
    QString binDir() const { return access()._processes.binDir(); }
    QString appSupport() const { return _platform->paths().applicationSupportDir(); }

    QByteArray bundledDigest(const QString& fileName) const
    {
        return sha256(EngineTestAssets::readFile(QDir(_platform->paths().assetsDir()).filePath("xray_bin/" + fileName)));
    }

    // As a program of the user would: the checked name moved away, its own put in its place.
    void swap(const QString& what)
    {
        if (_swapped || !_refusal.isEmpty())
            return;
        const QString library = QDir(binDir()).filePath("wintun.dll");
        const QString folder = what == "the library" ? QString() : what == "the engine folder" ? binDir() : appSupport();
        const QString from = folder.isEmpty() ? library : folder;
        const QString moved = from + ".checked";
        _refusal = SimulatedWindows::renameAsUser(from, moved);
        if (!_refusal.isEmpty())
            return;
        _swapped = Swap{folder, moved};
        if (!folder.isEmpty()) {
            const QString checkedBin = what == "the engine folder" ? moved : QDir(moved).filePath("xray_bin");
            QVERIFY(QDir().mkpath(binDir()));
            for (const QString& image : EngineStandIns::images)
                QVERIFY(QFile::copy(QDir(checkedBin).filePath(image), QDir(binDir()).filePath(image)));
        }
        _refusal = SimulatedWindows::replaceAsUser(library, EngineTestAssets::readFile(_usersFile));
    }

    // The user's swap undone once the engines have ended, for the tests that follow.
    void putBack()
    {
        if (!_swapped)
            return;
        const QString planted = _swapped->folder.isEmpty() ? QDir(binDir()).filePath("wintun.dll") : _swapped->folder;
        if (_swapped->folder.isEmpty())
            QFile::remove(planted);
        else
            QDir(planted).removeRecursively();
        QVERIFY(QFile::rename(_swapped->moved, planted));
        _swapped.reset();
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        RestoreTestMachine::prepare(*_platform, apiAddresses);
        V2RayService::Timings timings = V2RayService::TestAccess::shortConnectTimings();
        // Room for the adapter that comes up only once tun2socks has loaded its library.
        timings.adapterPasses = 250;
        engine().setTimings(timings);
        access().shortenRoutingStepBounds(300ms);
        PreConnectCleanup::Timings cleanup;
        cleanup.portSettlePause = cleanup.cleanupSettlePause = 5ms;
        access()._preConnectCleanup.setTimings(cleanup);
        _usersFile = QDir(_platform->paths().downloadsDir()).filePath("wintun.dll");
        QVERIFY(QDir().mkpath(_platform->paths().downloadsDir()));
        EngineTestAssets::writeFile(_usersFile, usersLibrary);
    }

    void cleanup()
    {
        host().clearFaults();
        host().setAdapterDelay(0ms);
        if (access()._processes.holdsAny())
            runTask(engine().disconnect(), 60000);
        QTRY_COMPARE(EngineStandIns::running(host()), QStringList());
        putBack();
        _refusal.clear();
        host().clearLoadedCode();
        const QStringList unknown = host().unknownCommands();
        host().clearCommands();
        QCOMPARE(unknown, QStringList());
    }

    void aSwapBetweenTheCheckAndTheAdapterLoadsNothingOfTheUsers_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("what");
        for (const char* moment : {"before the start", "once the start has answered", "as the library loads"})
            for (const char* what : {"the library", "the engine folder", "the application-support folder"})
                QTest::addRow("%s, %s", moment, what) << QString::fromLatin1(moment) << QString::fromLatin1(what);
    }
    void aSwapBetweenTheCheckAndTheAdapterLoadsNothingOfTheUsers()
    {
        QFETCH(QString, moment);
        QFETCH(QString, what);
        // tun2socks loads the library when it makes its adapter, well after its start.
        host().setAdapterDelay(400ms);
        const QMap<QString, QByteArray> usersBefore = FolderSnapshot::contentsBelow(_platform->paths().downloadsDir());
        const SimNetworkSnapshot networkBefore = host().snapshot();
        int sink = 0;
        if (moment == "once the start has answered") {
            sink = Console::addSink([this, what](const QString& line) {
                if (line.contains(QStringLiteral("tun2socks started with PID")))
                    swap(what);
            });
        } else {
            const QString loaded = moment == "before the start" ? "/tun2socks.exe" : "/wintun.dll";
            host().onLoad([this, what, loaded](SimulatedWindows&, const QString& path) {
                if (path.endsWith(loaded))
                    swap(what);
            });
        }
        const auto removeSink = qScopeGuard([sink] {
            if (sink)
                Console::removeSink(sink);
        });

        ConsoleCapture console(false);
        const bool connected = runTask(engine().connect(server(), globalTun()), 60000);
        QVERIFY2(connected || console.contains("Refusing to start"), qPrintable(console.text()));
        const QList<SimulatedWindows::LoadedCode> loads = host().loadedCode();
        const bool libraryLoaded = std::any_of(loads.cbegin(), loads.cend(), [](const SimulatedWindows::LoadedCode& load) {
            return load.path.endsWith("/wintun.dll");
        });
        QVERIFY(!connected || libraryLoaded);
        for (const SimulatedWindows::LoadedCode& load : loads)
            QVERIFY2(load.sha256 == bundledDigest(QFileInfo(load.path).fileName()),
                     qPrintable(load.path + " was not the checked file (the user's swap: "
                                + (_refusal.isEmpty() ? QStringLiteral("done") : _refusal) + ")"));

        QVERIFY(runTask(engine().disconnect(), 60000));
        QTRY_COMPARE(EngineStandIns::running(host()), QStringList());
        QCOMPARE(FolderSnapshot::contentsBelow(_platform->paths().downloadsDir()), usersBefore);
        QCOMPARE(EngineTestAssets::readFile(_usersFile), usersLibrary);
        SimNetworkSnapshot now = host().snapshot();
        now.routes.removeIf([](const SimRoute& r) { return apiAddresses.contains(r.destination); });
        SimNetworkSnapshot before = networkBefore;
        before.routes.removeIf([](const SimRoute& r) { return apiAddresses.contains(r.destination); });
        QVERIFY2(now == before, qPrintable(now.diff(before)));
    }

    // Once the engines have ended the names are the user's again.
    void theHoldsEndWithTheEngines()
    {
        QVERIFY(runTask(engine().connect(server(), globalTun()), 60000));
        const QString library = QDir(binDir()).filePath("wintun.dll");
        QVERIFY(SimulatedWindows::heldByClient(library));
        QVERIFY(SimulatedWindows::heldByClient(binDir()));
        QVERIFY(SimulatedWindows::heldByClient(appSupport()));
        QVERIFY(runTask(engine().disconnect(), 60000));
        QTRY_COMPARE(EngineStandIns::running(host()), QStringList());
        QTRY_VERIFY(!SimulatedWindows::heldByClient(library));
        QVERIFY(!SimulatedWindows::heldByClient(binDir()));
    }
};

QV_REGISTER_TEST(V2RayServiceRunningCodeTest)
#include "V2RayServiceRunningCodeTest.moc"
