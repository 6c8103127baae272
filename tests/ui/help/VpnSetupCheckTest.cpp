/*
 * Checks the VPN setup report against real files in a temporary folder. Each data row leaves out
 * at most one program, script or folder. The layout is then passed to the check, and the JSON it
 * returns is compared both directly and through the diagnostic controller's panel. A second test
 * swaps in a stub check to show that the controller runs whatever check it was given. The tests
 * share one root folder, which is emptied before each of them.
 */
#include "support/TestRegistry.h"
#include "ui/help/VpnDiagnosticController.h"
#include "ui/help/VpnSetupCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class VpnSetupCheckTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _root;

    // Only builds paths under the temporary root and creates nothing on disk, so a test decides
    // for itself which of the listed files exist.
    VpnSetupCheck::Layout layout() const
    {
        VpnSetupCheck::Layout layout;
        layout.binPath = QDir(_root.path()).filePath("bin");
        layout.binaries = {"xray.exe", "tun2socks.exe"};
        layout.scriptsPath = QDir(_root.path()).filePath("scripts");
        layout.scripts = {"get_tun_ip.ps1"};
        layout.directories = {{"bin", layout.binPath}, {"scripts", layout.scriptsPath}};
        return layout;
    }

    void place(const QString& folder, const QString& name, const QByteArray& content = "x")
    {
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

private slots:
    void init()
    {
        // This removes the root folder itself as well, so it has to be made again. Without the
        // wipe, a row with a missing file would find the one placed by the row before.
        QDir(_root.path()).removeRecursively();
        QDir().mkpath(_root.path());
    }

    void whatIsThereDecidesTheVerdict_data()
    {
        QTest::addColumn<QString>("missing"); // empty: nothing missing
        QTest::addColumn<bool>("ready");
        QTest::newRow("everything") << "" << true;
        QTest::newRow("a program") << "tun2socks.exe" << false;
        QTest::newRow("a script") << "get_tun_ip.ps1" << false;
        QTest::newRow("the scripts folder") << "scripts" << false;
    }
    void whatIsThereDecidesTheVerdict()
    {
        QFETCH(QString, missing);
        QFETCH(bool, ready);
        const VpnSetupCheck::Layout files = layout();
        for (const QString& name : files.binaries)
            if (name != missing)
                place(files.binPath, name, "12345");
        // The folder is made even when its only script is left out, so the script row still
        // expects the folder to exist while the verdict is false.
        if (missing != "scripts")
            QDir().mkpath(files.scriptsPath);
        if (missing != "scripts")
            for (const QString& name : files.scripts)
                if (name != missing)
                    place(files.scriptsPath, name);

        const Json results = VpnSetupCheck::run(files, false);
        QCOMPARE(results["isReadyForConnection"].get<bool>(), ready);
        const QVariantMap panel = VpnDiagnosticController::resultsPanel(results);
        QCOMPARE(panel.value("isReady").toBool(), ready);
        // Every row places xray.exe with the content "12345", so its size is 5 bytes whichever
        // item is missing.
        QCOMPARE(results["binaries"]["binaries"]["xray.exe"]["size"].get<qint64>(), 5);
        QCOMPARE(results["binaries"]["allBinariesExist"].get<bool>(), missing != "tun2socks.exe");
        QCOMPARE(results["directories"]["directories"]["scripts"]["exists"].get<bool>(), missing != "scripts");
        QVERIFY(results["timestamp"].get<std::string>() != "N/A");
    }

    void theScreensCheckRunsIt()
    {
        VpnDiagnosticController controller(nullptr);
        // The stub has to be set before runDiagnostic, and its verdict is read straight afterwards
        // without waiting.
        controller.setSetupCheck([] { return Json{{"isReadyForConnection", true}}; });
        controller.runDiagnostic();
        QCOMPARE(controller.resultsPanel().value("isReady").toBool(), true);
    }
};

QV_REGISTER_TEST(VpnSetupCheckTest)
#include "VpnSetupCheckTest.moc"
