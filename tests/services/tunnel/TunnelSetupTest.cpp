#include "platform/PlatformContext.h"
#include "services/tunnel/TunnelSetup.h"
#include "support/EngineTestAssets.h"
#include "support/FakeWintunLoader.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {
const QByteArray bundledLibrary = QByteArray("MZ bundled wintun library ") + QByteArray(4096, 'w');

bool refuseReplace(const QString&, const QString&, QString* error)
{
    if (error)
        *error = QStringLiteral("Access is denied.");
    return false;
}
} // namespace

class TunnelSetupTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    std::shared_ptr<FakeWintunLoader> _loader;
    std::unique_ptr<TunnelSetup> _setup;
    QStringList _log;

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        const QString assets = _platform->paths().assetsDir();
        EngineTestAssets::writeFile(QDir(assets).filePath("openvpn_bin/wintun.dll"), bundledLibrary);
        for (const char* script : {"scripts/get_tun_ip.ps1", "scripts/reset_network.ps1", "scripts/reset_network.bat",
                                   "fix_vpn_routing.ps1", "fix_vpn.bat"})
            EngineTestAssets::writeFile(QDir(assets).filePath(script), QByteArray("rem ") + script);
    }

    void init()
    {
        _loader = std::make_shared<FakeWintunLoader>();
        _log.clear();
        _setup = std::make_unique<TunnelSetup>(PlatformContext::current().paths, _loader,
                                               [this](const QString& line) { _log << line; });
        QDir(_setup->binDir()).removeRecursively();
    }

    void theBundledLibraryIsPlacedInBinAndBound()
    {
        const WintunBinding binding = runTask(_setup->loadWintun());
        QVERIFY(binding.isBound());
        QCOMPARE(_loader->paths, QStringList{_setup->wintunPath()});
        QVERIFY(_setup->wintunPath().endsWith("/bin/wintun.dll"));
        QCOMPARE(_loader->contents.at(0), bundledLibrary);
    }

    void aLibraryWithAnotherHashIsReplacedBeforeLoading()
    {
        QDir().mkpath(_setup->binDir());
        QByteArray planted = bundledLibrary;
        planted[10] = 'X'; // same size, other bytes
        EngineTestAssets::writeFile(_setup->wintunPath(), planted);
        runTask(_setup->loadWintun());
        QCOMPARE(_loader->contents.at(0), bundledLibrary);
    }

    void aLibraryThatCannotBeReplacedIsRefused()
    {
        QDir().mkpath(_setup->binDir());
        EngineTestAssets::writeFile(_setup->wintunPath(), QByteArray("planted library"));
        _setup->binaries().setReplaceStep(&refuseReplace);
        QVERIFY_THROWS_EXCEPTION(std::exception, runTask(_setup->loadWintun()));
        QVERIFY(_loader->paths.isEmpty());
    }

    void theFiveScriptsAreCopied()
    {
        _setup->extractScripts();
        const QString support = _platform->paths().applicationSupportDir();
        for (const char* placed : {"scripts/get_tun_ip.ps1", "scripts/reset_network.ps1", "scripts/reset_network.bat",
                                   "scripts/fix_vpn_routing.ps1", "fix_vpn.bat"})
            QVERIFY2(QFile::exists(QDir(support).filePath(placed)), placed);
        QCOMPARE(EngineTestAssets::readFile(QDir(support).filePath("fix_vpn.bat")), QByteArray("rem fix_vpn.bat"));
    }
};

QV_REGISTER_TEST(TunnelSetupTest)
#include "TunnelSetupTest.moc"
