/*
 * Checks which addresses the launcher agrees to open: http and https with a host pass, while other
 * schemes, a missing host and text that is no address are refused. Only canOpen() is called, so no
 * browser starts.
 */
#include "platform/qt/DesktopUrlLauncher.h"
#include "support/TestRegistry.h"

#include <QTest>

class DesktopUrlLauncherTest : public QObject
{
    Q_OBJECT

private slots:
    void tellsWhatItCanOpen_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("openable");
        QTest::newRow("https page") << "https://checkout.example.com/pay/cs_1" << true;
        QTest::newRow("http page") << "http://example.com/" << true;
        // The third slash already begins the path, which leaves the host empty.
        QTest::newRow("web scheme without host") << "https:///nohost" << false;
        QTest::newRow("no scheme") << "not a url" << false;
        QTest::newRow("empty") << "" << false;
        // The shell would "open" a name in the user's folders with the client's rights.
        QTest::newRow("a local folder") << "file:///C:/Users/me/Downloads" << false;
        // This address does have a host, "server", so it is the scheme that must rule it out.
        QTest::newRow("a program on a share") << "file://server/share/tool.exe" << false;
    }
    void tellsWhatItCanOpen()
    {
        QFETCH(QString, url);
        QFETCH(bool, openable);
        DesktopUrlLauncher launcher;
        QCOMPARE(launcher.canOpen(QUrl(url)), openable);
    }
};

QV_REGISTER_TEST(DesktopUrlLauncherTest)
#include "DesktopUrlLauncherTest.moc"
