/*
 * Checks that where runs for plain file names only, and how its outcome is reported. find()
 * refuses what isPlainFileName() rejects; otherwise it runs the tool on the host and fills an
 * Answer with the first path, the tool's own failure, or the reason it gave no result. init()
 * makes a fresh host for each row, so the command counts start at zero.
 */
#include "platform/windows/WhereLookup.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedWindows.h"

#include <QTest>

class WhereLookupTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<SimulatedWindows> _host;

    SimulatedWindows& host() { return *_host; }
    WhereLookup where() const { return WhereLookup(_host); }

private slots:
    void init() { _host = std::make_shared<SimulatedWindows>(); }
    void cleanup() { QCOMPARE(host().unknownCommands(), QStringList()); }

    void onlyPlainNamesRun_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("name") << "telegram.exe" << true;
        QTest::newRow("upper case twice") << "CHROME.EXE.exe" << true;
        QTest::newRow("blanks and dashes") << "Code - Insiders.exe" << true;
        QTest::newRow("a switch") << "/R C:\\ cmd.exe" << false;
        // where reads folder:pattern as a search in that folder, so a colon rules a name out.
        QTest::newRow("another folder") << "C:\\Tools:evil.exe" << false;
        // Likewise $variable:pattern searches the folders listed in an environment variable.
        QTest::newRow("an environment variable") << "$env:TEMP:x.exe" << false;
        QTest::newRow("a pattern") << "*.exe" << false;
        QTest::newRow("a path") << "..\\..\\x.exe" << false;
        QTest::newRow("a line feed") << "a.exe\nb.exe" << false;
        QTest::newRow("empty") << "" << false;
    }
    void onlyPlainNamesRun()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(WhereLookup::isPlainFileName(name), plain);
        const WhereLookup::Answer answer = runTask(where().find(name, 5000ms));
        // A plain name costs one command even if no such file exists; a refused one costs none.
        QCOMPARE(host().commands().size(), plain ? 1 : 0);
        if (!plain)
            QVERIFY(answer.error.startsWith("Not a plain program name"));
    }

    void findsTheFirstPathOrSaysWhyNot()
    {
        host().addFile("C:\\Windows\\System32\\telegram.exe");
        // Both files match, and the answer keeps the one listed first, from System32.
        host().addFile("C:\\Windows\\telegram.exe");
        const WhereLookup::Answer found = runTask(where().find("telegram.exe", 5000ms));
        QVERIFY(found.ran);
        QCOMPARE(found.exitCode, 0);
        QCOMPARE(found.firstPath, "C:\\Windows\\System32\\telegram.exe");
        QCOMPARE(host().commands().last().timeout, 5000ms);

        const WhereLookup::Answer missing = runTask(where().find("nothing.exe", 5000ms));
        QCOMPARE(missing.exitCode, 1);
        QVERIFY(missing.errorOutput.contains("Could not find files"));

        host().addFault("where", {.hang = true});
        const WhereLookup::Answer late = runTask(where().find("telegram.exe", 50ms));
        // A time-out leaves ran false and puts the reason in error, whereas the search without a
        // match above has exit code 1 and the tool's words in errorOutput.
        QVERIFY(!late.ran);
        QCOMPARE(late.error, "where timed out");
    }
};

QV_REGISTER_TEST(WhereLookupTest)
#include "WhereLookupTest.moc"
