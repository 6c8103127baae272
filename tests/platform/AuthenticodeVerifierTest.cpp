/*
 * Checks two platform helpers from the outside. Away from Windows, verifying a file's signature
 * has to end in a refusal that carries a reason and holds no file. The URL launcher has to accept
 * web addresses that name a host and turn down the other forms listed.
 */
#include "platform/windows/AuthenticodeVerifier.h"
#include "platform/qt/DesktopUrlLauncher.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"

#include <QTemporaryDir>
#include <QTest>

class AuthenticodeVerifierTest : public QObject
{
    Q_OBJECT

private slots:
    void refusesWhereThereIsNoAuthenticode()
    {
#ifdef Q_OS_WIN
        // QSKIP returns from the test function, so the rest of the body runs only off Windows.
        QSKIP("Windows checks real signatures");
#endif
        QTemporaryDir folder;
        const QString path = folder.filePath("Quorvia_1.0.160_setup.exe");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file exists and begins like a Windows executable, so the refusal cannot come from a
        // missing file.
        file.write("MZ");
        file.close();
        AuthenticodeVerifier verifier("Quorvia");
        const SignatureVerdict verdict = runTask(verifier.verify(path));
        QVERIFY(!verdict.trusted);
        QVERIFY(!verdict.reason.isEmpty());
        QVERIFY(!verdict.fileHold);
    }

    void desktopLauncherTellsWhatItCanOpen_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("openable");
        QTest::newRow("https page") << "https://checkout.example.com/pay/cs_1" << true;
        QTest::newRow("http page") << "http://example.com/" << true;
        // The scheme alone is not enough: this address parses with an empty host.
        QTest::newRow("web scheme without host") << "https:///nohost" << false;
        QTest::newRow("no scheme") << "not a url" << false;
        QTest::newRow("empty") << "" << false;
    }
    void desktopLauncherTellsWhatItCanOpen()
    {
        QFETCH(QString, url);
        QFETCH(bool, openable);
        DesktopUrlLauncher launcher;
        QCOMPARE(launcher.canOpen(QUrl(url)), openable);
    }
};

QV_REGISTER_TEST(AuthenticodeVerifierTest)
#include "AuthenticodeVerifierTest.moc"
