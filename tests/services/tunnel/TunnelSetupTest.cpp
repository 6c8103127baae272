/*
 * Exercises TunnelSetup on a test platform: putting the bundled wintun library into the bin folder
 * before it is loaded, and copying the helper scripts into the support folder. The bundled assets
 * are written once for all cases, while init gives each case a new loader and setup and clears the
 * bin folder. The fake loader records paths and contents, which lets a case tell which bytes were
 * on disk when the load was asked for.
 */
#include "platform/PlatformContext.h"
#include "platform/SafeFileSystem.h"
#include "services/tunnel/TunnelSetup.h"
#include "support/EngineTestAssets.h"
#include "support/FakeWintunLoader.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QByteArray bundledLibrary = QByteArray("MZ bundled wintun library ") + QByteArray(4096, 'w');

// Takes the place of the real replace step and fails each time, so the existing file stays where
// it is. The error pointer may be null.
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
    // Shared with the setup, so a case can read what was loaded after the setup has used it.
    std::shared_ptr<FakeWintunLoader> _loader;
    std::unique_ptr<TunnelSetup> _setup;
    QStringList _log;

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        const QString assets = _platform->paths().assetsDir();
        // Script assets hold "rem " and their own relative path, so a copy can be traced to its
        // source by content.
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
        // The platform is kept for the whole run, so a library placed by an earlier case would
        // otherwise still be there.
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
        // Writing to the copy detaches it, so bundledLibrary keeps its bytes. Index 10 is the
        // space after "MZ bundled".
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
        // No path was recorded, so the refusal came before the planted library could reach the
        // loader.
        QVERIFY(_loader->paths.isEmpty());
    }

    void theFiveScriptsAreCopied()
    {
        _setup->extractScripts();
        const QString support = _platform->paths().applicationSupportDir();
        // The routing script lies at the top of the assets but is placed under scripts/, unlike
        // fix_vpn.bat, which stays at the top.
        for (const char* placed : {"scripts/get_tun_ip.ps1", "scripts/reset_network.ps1", "scripts/reset_network.bat",
                                   "scripts/fix_vpn_routing.ps1", "fix_vpn.bat"})
            QVERIFY2(QFile::exists(QDir(support).filePath(placed)), placed);
        QCOMPARE(EngineTestAssets::readFile(QDir(support).filePath("fix_vpn.bat")), QByteArray("rem fix_vpn.bat"));
    }

    // The folders are the user's to change: a link where a script or the scripts folder belongs
    // is replaced by our own file, never written or emptied through.
    void aLinkAtAScriptIsReplacedNeverFollowed_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("a link to a file") << "file";
        QTest::newRow("a link to a folder") << "folder";
        QTest::newRow("the scripts folder a link") << "scripts";
    }
    void aLinkAtAScriptIsReplacedNeverFollowed()
    {
        QFETCH(QString, planted);
        QTemporaryDir outside;
        const QString file = outside.filePath("hosts");
        EngineTestAssets::writeFile(file, "precious");
        QVERIFY(QDir().mkpath(outside.filePath("folder")));
        const QString script = QDir(_setup->scriptsDir()).filePath("reset_network.ps1");
        // Clears what an earlier extraction left, since QFile::link() does not overwrite an
        // existing name.
        QDir(_setup->scriptsDir()).removeRecursively();
        QFile::remove(_setup->scriptsDir());
        if (planted == "scripts") {
            QVERIFY(QFile::link(outside.filePath("folder"), _setup->scriptsDir()));
        } else {
            QVERIFY(QDir().mkpath(_setup->scriptsDir()));
            QVERIFY(QFile::link(planted == "file" ? file : outside.filePath("folder"), script));
        }

        _setup->extractScripts();

        QCOMPARE(EngineTestAssets::readFile(file), QByteArray("precious"));
        // An empty listing, hidden entries included, shows that nothing was written through a link
        // to this folder.
        QCOMPARE(QDir(outside.filePath("folder")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        // Reading through a link could give the right bytes too, so the kinds are checked besides
        // the content.
        QCOMPARE(SafeFileSystem::inspect(_setup->scriptsDir()).kind, SafeFileSystem::Kind::folder);
        QCOMPARE(SafeFileSystem::inspect(script).kind, SafeFileSystem::Kind::file);
        QCOMPARE(EngineTestAssets::readFile(script), QByteArray("rem scripts/reset_network.ps1"));
    }
};

QV_REGISTER_TEST(TunnelSetupTest)
#include "TunnelSetupTest.moc"
