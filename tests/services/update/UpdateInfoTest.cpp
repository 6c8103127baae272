/*
 * Reads update records from JSON and checks the rules of the reader: a missing or null key gives
 * the default, and a value of the wrong kind throws. The file size is the exception, as it is kept
 * as text whether it came as a number or a string. The record that stands for "no update" is built
 * from the running version alone.
 */
#include "services/update/UpdateInfo.h"
#include "support/TestRegistry.h"

#include <QTest>

class UpdateInfoTest : public QObject
{
    Q_OBJECT

private slots:
    void readsEveryKeyWithItsDefault()
    {
        // moc cannot read raw strings that span lines, hence one line per part.
        const QByteArray document = QByteArray(R"({"success": true, "current_version": "1.0.152", )")
            + R"("latest_version": "1.0.160", "update_available": true, "force_update": true, )"
            + R"("update_url": "https://127.0.0.1/setup.exe", "changelog": "fixes", )"
            + R"("release_date": "2024-05-01", "file_size": 1048576})";
        // Dereferenced straight away, so the text has to be valid JSON; what is examined here is
        // the reading of the parsed value.
        const Json full = *JsonUtil::parse(document);
        const UpdateInfo info = UpdateInfo::fromJson(full);
        QCOMPARE(info.currentVersion, QString("1.0.152"));
        QCOMPARE(info.latestVersion, QString("1.0.160"));
        QVERIFY(info.updateAvailable);
        QVERIFY(info.forceUpdate);
        QCOMPARE(info.updateUrl, QString("https://127.0.0.1/setup.exe"));
        QCOMPARE(info.changelog, QString("fixes"));
        QCOMPARE(info.releaseDate, QString("2024-05-01"));
        // Sent as a number and kept as its text. The optional tells a size that was not given from
        // one that was.
        QCOMPARE(info.fileSize, std::optional<QString>("1048576"));

        // An explicit null counts like a missing key, so the result equals a record built from
        // nothing.
        const UpdateInfo empty = UpdateInfo::fromJson(*JsonUtil::parse(QByteArray(R"({"latest_version": null, "file_size": null})")));
        QCOMPARE(empty, UpdateInfo{});
        QVERIFY(!empty.fileSize.has_value());
    }

    void fileSizeKeepsTheTextOfAnyValue()
    {
        QCOMPARE(UpdateInfo::fromJson(*JsonUtil::parse(QByteArray(R"({"file_size": "12 MB"})"))).fileSize,
                 std::optional<QString>("12 MB"));
        // A fraction keeps its digits instead of being cut to a whole number.
        QCOMPARE(UpdateInfo::fromJson(*JsonUtil::parse(QByteArray(R"({"file_size": 2.5})"))).fileSize,
                 std::optional<QString>("2.5"));
    }

    void wrongKindsFailTheReader_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("number for the latest version") << QByteArray(R"({"latest_version": 160})");
        // Text is not turned into a boolean, not even when it spells one; nor is the 1 in the next
        // row.
        QTest::newRow("text for update_available") << QByteArray(R"({"update_available": "true"})");
        QTest::newRow("number for force_update") << QByteArray(R"({"force_update": 1})");
        QTest::newRow("list for the URL") << QByteArray(R"({"update_url": []})");
        // Parses as JSON without trouble, so the exception has to come from reading the record.
        QTest::newRow("not an object") << QByteArray(R"([1, 2])");
    }
    void wrongKindsFailTheReader()
    {
        QFETCH(QByteArray, document);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, UpdateInfo::fromJson(*JsonUtil::parse(document)));
    }

    void noUpdateRecordNamesTheRunningVersionTwice()
    {
        const UpdateInfo info = UpdateInfo::noUpdate("1.0.152");
        QCOMPARE(info.currentVersion, QString("1.0.152"));
        QCOMPARE(info.latestVersion, QString("1.0.152"));
        // With both versions equal and both flags false, the record cannot be mistaken for an
        // update on offer.
        QVERIFY(!info.updateAvailable && !info.forceUpdate);
        QVERIFY(info.updateUrl.isEmpty() && info.changelog.isEmpty() && info.releaseDate.isEmpty());
        QVERIFY(!info.fileSize.has_value());
    }
};

QV_REGISTER_TEST(UpdateInfoTest)
#include "UpdateInfoTest.moc"
