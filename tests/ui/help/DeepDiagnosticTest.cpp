/*
 * Runs the deep scan on small folder trees and checks the JSON it returns and the text report made
 * from it. Each test gets a new temporary root, in which Roaming and Local serve as the two
 * application-data folders; they exist only once a test writes into them. The folders reach the
 * scan through Options or, in the start-up test, through UserFolders, which cleanup puts back. The
 * scan is asynchronous, so runTask drives it to its result before anything is compared.
 */
#include "platform/UserFolders.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/help/DeepDiagnostic.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
// Creates missing parent folders first. The file is closed when the function returns, so the scan
// sees the full content. A failed check here leaves only this helper: the test is marked as failed
// but carries on.
void writeFile(const QString& path, const QByteArray& content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QString str(const Json& value)
{
    return JsonUtil::toQString(value.get<std::string>());
}

// Returns the first match or null. The pointer refers into the list, so the scan result must be
// kept in a variable for as long as the record is used. Records hold native separators, hence the
// conversion of the suffix.
const Json* recordEndingWith(const Json& list, const QString& suffix)
{
    for (const Json& record : list)
        if (str(record["path"]).endsWith(QDir::toNativeSeparators(suffix)))
            return &record;
    return nullptr;
}

// Sorted, so that expected lists do not depend on the order in which the scan meets the files.
QStringList names(const Json& list)
{
    QStringList out;
    for (const Json& record : list)
        out.append(str(record["name"]));
    out.sort();
    return out;
}
} // namespace

class DeepDiagnosticTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> _root;
    // A function and not a field, because the root changes with every test.
    QString appData() const { return _root->filePath("Roaming"); }
    QString localAppData() const { return _root->filePath("Local"); }

private slots:
    void init()
    {
        // The default template carries the application name, which would make every path "ours".
        _root = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/deepscan-XXXXXX");
        QVERIFY(_root->isValid());
    }
    // The folders set by a test are shared by the whole process, so they go back to the process's
    // own values before the tree is deleted.
    void cleanup()
    {
        UserFolders::set(UserFolders::fromProcess());
        _root.reset();
    }

    // The folders come from the start-up environment, whatever this process's variables say.
    void theScanSearchesTheStartupEnvironmentsFolders()
    {
        writeFile(appData() + "/Quorvia/Quorvia/preferences.json", R"({"languageCode":"en"})");
        UserFolders::set({appData(), localAppData(), _root->path()});
        const DeepDiagnostic::Options options = DeepDiagnostic::Options::fromEnvironment();
        QCOMPARE(options.appData, std::optional<QString>(appData()));
        QCOMPARE(options.localAppData, std::optional<QString>(localAppData()));
        // Called without options, the scan must take its folders from the same place as
        // fromEnvironment() above.
        const Json result = runTask(DeepDiagnostic::runDeepScan());
        QVERIFY(result["errors"].empty());
        QVERIFY(recordEndingWith(result["preferenceFiles"], "/Quorvia/Quorvia/preferences.json"));
    }

    void withoutEitherFolderOnlyTheErrorIsReported()
    {
        // Empty options leave both folders unset. The scan then ends early with one error and zero
        // counts, but still with a timestamp.
        const Json result = runTask(DeepDiagnostic::runDeepScan(DeepDiagnostic::Options{}));
        QVERIFY(result["errors"] == Json::array({"APPDATA environment variables not found"}));
        QCOMPARE(result["totalFilesScanned"].get<int>(), 0);
        QCOMPARE(result["scanDurationMs"].get<int>(), 0);
        QVERIFY(result["preferenceFiles"].empty());
        QVERIFY(DateTime::parseIso(str(result["timestamp"])).has_value());
        // The timestamp is ISO text without the Z that would mark it as UTC.
        QVERIFY(!str(result["timestamp"]).endsWith('Z'));
    }

    void preferenceFilesAreCheckedInBothFolders()
    {
        writeFile(appData() + "/Quorvia/Quorvia/preferences.json", R"({"languageCode":"en"})");
        writeFile(appData() + "/OtherApp/preferences.json", "{\"broken\":");
        // Four files are written and three counted: only the exact name preferences.json is
        // searched for.
        writeFile(appData() + "/OtherApp/settings.json", "{}");
        // Two levels down and empty: the search must descend, and an empty file must count as
        // invalid JSON.
        writeFile(localAppData() + "/Deep/er/preferences.json", "");
        const Json result =
            runTask(DeepDiagnostic::runDeepScan({.appData = appData(), .localAppData = localAppData()}));

        QCOMPARE(result["totalFilesScanned"].get<int>(), 3);
        QVERIFY(result["errors"].empty());
        const Json* ours = recordEndingWith(result["preferenceFiles"], "Quorvia/Quorvia/preferences.json");
        QVERIFY(ours);
        QCOMPARE((*ours)["isQuorvia"].get<bool>(), true);
        // The size is in bytes: {"languageCode":"en"} has 21 characters, all ASCII.
        QCOMPARE((*ours)["size"].get<int>(), 21);
        QCOMPARE((*ours)["canRead"].get<bool>(), true);
        QCOMPARE((*ours)["isValidJson"].get<bool>(), true);
        QVERIFY(!ours->contains("jsonError"));

        // Both files can be read but not parsed, so each record carries isValidJson as false
        // together with a message.
        for (const QString broken : {"OtherApp/preferences.json", "er/preferences.json"}) {
            const Json* record = recordEndingWith(result["preferenceFiles"], broken);
            QVERIFY2(record, qPrintable(broken));
            QCOMPARE((*record)["isQuorvia"].get<bool>(), false);
            QCOMPARE((*record)["isValidJson"].get<bool>(), false);
            QVERIFY(!str((*record)["jsonError"]).isEmpty());
        }
        // The application-data folder comes first, as searched.
        QVERIFY(str(result["preferenceFiles"].back()["path"]).startsWith(QDir::toNativeSeparators(localAppData())));
    }

    void unreadableFileIsRecordedNotThrown()
    {
        const QString path = appData() + "/Locked/preferences.json";
        writeFile(path, "{}");
        QFile::setPermissions(path, QFileDevice::WriteOwner);
        // Some accounts, such as root, can read a file whatever its permission bits say. The case
        // cannot be set up there, so the test is skipped.
        if (QFile(path).open(QIODevice::ReadOnly))
            QSKIP("this account reads files without read permission");
        const Json result = runTask(DeepDiagnostic::runDeepScan({.appData = appData()}));
        const Json& record = result["preferenceFiles"].at(0);
        QCOMPARE(record["canRead"].get<bool>(), false);
        QVERIFY(!str(record["readError"]).isEmpty());
        // The key is absent, not false: nothing can be said about content that was not read.
        QVERIFY(!record.contains("isValidJson"));
    }

    // A link at a found name is not read with the client's rights: what it names stays unread.
    void aLinkAtAPreferenceFileIsNotRead()
    {
        const QString outside = _root->filePath("outside.json");
        // The target is broken JSON on purpose. If the scan followed the link, isValidJson and
        // jsonError would appear in the record.
        writeFile(outside, "{\"secret\": ");
        const QString path = appData() + "/Linked/preferences.json";
        // Written only so that the folder exists before the link is made in it.
        writeFile(appData() + "/Linked/placeholder", "");
        QVERIFY(QFile::link(outside, path));
        const Json result = runTask(DeepDiagnostic::runDeepScan({.appData = appData()}));
        const Json* record = recordEndingWith(result["preferenceFiles"], "Linked/preferences.json");
        QVERIFY(record);
        // The link is still listed as found, but marked as not readable.
        QCOMPARE((*record)["canRead"].get<bool>(), false);
        QVERIFY(!record->contains("isValidJson"));
        QVERIFY(!record->contains("jsonError"));
    }

    void storeFolderListsDataAndLockFiles()
    {
        writeFile(appData() + "/Quorvia/servers.box", "12345");
        writeFile(appData() + "/Quorvia/servers.lock", "");
        // Lock files are found at any depth below the store folder; the stray .box outside it must
        // not be listed.
        writeFile(appData() + "/Quorvia/Quorvia/nested/user.lock", "1");
        writeFile(appData() + "/Quorvia/servers.box.tmp", "x");
        writeFile(appData() + "/Quorvia/notes.txt", "x");
        writeFile(appData() + "/Elsewhere/stray.box", "x");
        const Json result = runTask(DeepDiagnostic::runDeepScan({.appData = appData()}));

        QCOMPARE(names(result["recordStoreFiles"]), QStringList{"servers.box"});
        // The .box.tmp and .txt files appear in neither list, since the ending of the name
        // decides.
        QCOMPARE(names(result["lockFiles"]), QStringList({"servers.lock", "user.lock"}));
        QCOMPARE(result["recordStoreFiles"][0]["size"].get<int>(), 5);
        // Either lock file may come first here, as the list is not sorted, but the flag holds for
        // both.
        QCOMPARE(result["lockFiles"][0]["isLockFile"].get<bool>(), true);
        QCOMPARE(result["totalFilesScanned"].get<int>(), 0); // store files are not counted
    }

    void withoutAppDataTheStoreFolderIsNotLookedAt()
    {
        // The same folder name under Local is not a store folder, so this file must not be listed.
        // The preferences file beside it is still searched for and makes the count 1.
        writeFile(localAppData() + "/Quorvia/servers.box", "x");
        writeFile(localAppData() + "/Quorvia/preferences.json", "{}");
        const Json result = runTask(DeepDiagnostic::runDeepScan({.localAppData = localAppData()}));
        QCOMPARE(result["totalFilesScanned"].get<int>(), 1);
        QVERIFY(result["recordStoreFiles"].empty());
    }

    void folderNamesWithShellCharactersAreLiteralPaths()
    {
        // A quote, a command substitution and an ampersand: a search that passed this path through
        // a shell would break it up or run the command.
        const QString odd = _root->filePath("it's $(touch pwned) & del");
        writeFile(odd + "/App/preferences.json", "{}");
        const Json result = runTask(DeepDiagnostic::runDeepScan({.appData = odd}));
        QCOMPARE(result["totalFilesScanned"].get<int>(), 1);
        QVERIFY(str(result["preferenceFiles"][0]["path"]).startsWith(QDir::toNativeSeparators(odd)));
        // The path is relative because the command would have left its file in the working
        // directory.
        QVERIFY(!QFile::exists("pwned"));
    }

    void searchOverItsBoundBecomesAnErrorAndTheScanGoesOn()
    {
        writeFile(appData() + "/App/preferences.json", "{}");
        writeFile(appData() + "/Quorvia/servers.lock", "");
        const Json result =
            runTask(DeepDiagnostic::runDeepScan({.appData = appData(), .searchTimeout = Millis(0)}));
        QCOMPARE(result["errors"].size(), std::size_t(1));
        QVERIFY(str(result["errors"][0]).startsWith("Preferences scan error: "));
        QCOMPARE(names(result["lockFiles"]), QStringList{"servers.lock"});
    }

    void formatResultsWritesTheFixedReport()
    {
        // Written by hand, so the report can be compared character by character without a scan. In
        // the raw string "\\" is JSON's escape for one backslash; in the expected text below it is
        // C++'s escape for the same. The third record has no size and no isValidJson, which the
        // report must show as N/A.
        const Json results = Json::parse(R"({
            "timestamp": "2026-12-16T05:00:01.250",
            "preferenceFiles": [
                {"path": "C:\\Users\\a\\AppData\\Roaming\\Quorvia\\preferences.json", "exists": true,
                 "isQuorvia": true, "size": 42, "modified": "2026-12-15T10:00:00.000", "canRead": true,
                 "isValidJson": true},
                {"path": "C:\\Other\\preferences.json", "exists": true, "isQuorvia": false, "size": 3,
                 "modified": "2026-12-15T10:00:00.000", "canRead": true, "isValidJson": false,
                 "jsonError": "unexpected end"},
                {"path": "C:\\Gone\\preferences.json", "exists": false, "isQuorvia": false}
            ],
            "recordStoreFiles": [{"path": "C:\\q\\servers.box", "name": "servers.box", "size": 1024,
                                  "modified": "2026-12-15T09:00:00.000", "isLockFile": false}],
            "lockFiles": [{"path": "C:\\q\\servers.lock", "name": "servers.lock", "size": 0,
                           "modified": "2026-12-15T09:30:00.000", "isLockFile": true}],
            "totalFilesScanned": 3,
            "scanDurationMs": 1234,
            "errors": ["Preferences scan error: boom"]
        })");
        // The application's own file gets a tick, others a deeper indent. An error line appears
        // only for a record with a jsonError, and just the lock files show their modification
        // time.
        const QString expected = QStringLiteral(
            "=== Deep Diagnostic Scan Results ===\n"
            "Timestamp: 2026-12-16T05:00:01.250\n"
            "Scan Duration: 1234ms\n"
            "Total Files Scanned: 3\n"
            "\n"
            "Preferences Files Found: 3\n"
            "  ✓ Quorvia: C:\\Users\\a\\AppData\\Roaming\\Quorvia\\preferences.json\n"
            "    Size: 42 bytes\n"
            "    Valid JSON: true\n"
            "    Other: C:\\Other\\preferences.json\n"
            "    Size: 3 bytes\n"
            "    Valid JSON: false\n"
            "    Error: unexpected end\n"
            "    Other: C:\\Gone\\preferences.json\n"
            "    Size: N/A bytes\n"
            "    Valid JSON: N/A\n"
            "\n"
            "Record Store Files Found: 1\n"
            "  servers.box: 1024 bytes\n"
            "\n"
            "Lock Files Found: 1\n"
            "  servers.lock: 0 bytes (modified: 2026-12-15T09:30:00.000)\n"
            "\n"
            "Errors Encountered: 1\n"
            "  - Preferences scan error: boom\n");
        QCOMPARE(DeepDiagnostic::formatResults(results), expected);
    }

    void formatResultsWithoutErrorsEndsAfterTheLockFiles()
    {
        // Nothing is written here, so the Roaming folder does not exist. That is not an error to
        // the scan, and the report must end with a blank line and no errors heading.
        const Json results = runTask(DeepDiagnostic::runDeepScan({.appData = appData()}));
        QVERIFY(DeepDiagnostic::formatResults(results).endsWith("Lock Files Found: 0\n\n"));
    }
};

QV_REGISTER_TEST(DeepDiagnosticTest)
#include "DeepDiagnosticTest.moc"
