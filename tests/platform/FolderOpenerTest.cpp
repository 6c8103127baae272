#include "platform/FolderOpener.h"
#include "support/TestRegistry.h"

#include <QTest>

// Which file manager shows a folder, and how it is started. Whether a folder is shown at all
// is tested where "Open Folder" is offered (ShareDialogControllerTest, ShareDialogViewTest).
class FolderOpenerTest : public QObject
{
    Q_OBJECT

private slots:
    // explorer.exe lies in the Windows folder, the one above the system folder, never in the
    // system folder itself nor anywhere a search would look first.
    void theFileManagerIsTheWindowsFoldersExplorer_data()
    {
        QTest::addColumn<QString>("systemFolder");
        QTest::addColumn<QString>("program");
        QTest::newRow("System32") << "C:\\Windows\\System32" << "C:\\Windows\\explorer.exe";
        QTest::newRow("with a trailing separator") << "D:\\WINNT\\system32\\" << "D:\\WINNT\\explorer.exe";
        QTest::newRow("forward separators") << "C:/Windows/System32" << "C:\\Windows\\explorer.exe";
        QTest::newRow("the simulated host") << "" << "explorer.exe";
    }

    void theFileManagerIsTheWindowsFoldersExplorer()
    {
        QFETCH(QString, systemFolder);
        QFETCH(QString, program);
        const LaunchRequest start = FolderOpener(nullptr, systemFolder).fileManagerStart("C:/Users/me/Downloads");
        QCOMPARE(start.program, program);
        QCOMPARE(start.args.size(), 1);
        QVERIFY(start.asDesktopUser);
    }
};

QV_REGISTER_TEST(FolderOpenerTest)
#include "FolderOpenerTest.moc"
