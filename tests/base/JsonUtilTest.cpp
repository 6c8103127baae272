#include "base/Json.h"
#include "support/TestRegistry.h"

#include <QTest>

class JsonUtilTest : public QObject
{
    Q_OBJECT

private slots:
    void strictIntegerTellsAbsentFromWrongKind_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("value");
        QTest::newRow("integer") << R"({"v": 3600})" << int(JsonUtil::ReadStatus::ok) << qint64(3600);
        QTest::newRow("real with zero fraction") << R"({"v": 3600.0})" << int(JsonUtil::ReadStatus::wrongKind) << qint64(0);
        QTest::newRow("text") << R"({"v": "3600"})" << int(JsonUtil::ReadStatus::wrongKind) << qint64(0);
        QTest::newRow("null") << R"({"v": null})" << int(JsonUtil::ReadStatus::absent) << qint64(0);
        QTest::newRow("missing") << R"({})" << int(JsonUtil::ReadStatus::absent) << qint64(0);
        QTest::newRow("above 64 bits") << R"({"v": 18446744073709551615})" << int(JsonUtil::ReadStatus::wrongKind) << qint64(0);
    }
    void strictIntegerTellsAbsentFromWrongKind()
    {
        QFETCH(QString, document);
        QFETCH(int, status);
        QFETCH(qint64, value);
        const Json json = *JsonUtil::parse(document.toUtf8());
        const auto read = JsonUtil::readInteger(json, "v");
        QCOMPARE(int(read.status), status);
        QCOMPARE(read.value, value);
    }

    void lenientInteger_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("hasValue");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("integer") << "17" << true << qint64(17);
        QTest::newRow("digit text") << R"("8443")" << true << qint64(8443);
        QTest::newRow("text with blanks and sign") << R"("  -42 ")" << true << qint64(-42);
        QTest::newRow("hex text") << R"("0x1F")" << true << qint64(31);
        QTest::newRow("no number") << R"("abc")" << false << qint64(0);
        QTest::newRow("half rounds away from zero") << "443.5" << true << qint64(444);
        QTest::newRow("negative half") << "-2.5" << true << qint64(-3);
        QTest::newRow("huge real") << "1e300" << false << qint64(0);
        QTest::newRow("boolean") << "true" << false << qint64(0);
    }
    void lenientInteger()
    {
        QFETCH(QString, value);
        QFETCH(bool, hasValue);
        QFETCH(qint64, expected);
        const auto parsed = JsonUtil::parseInteger(*JsonUtil::parse(value.toUtf8()));
        QCOMPARE(parsed.has_value(), hasValue);
        if (hasValue)
            QCOMPARE(*parsed, expected);
    }

    void lenientBoolean_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("expected"); // -1 nothing, 0 false, 1 true
        QTest::newRow("true") << "true" << 1;
        QTest::newRow("text TRUE") << R"("TrUe")" << 1;
        QTest::newRow("text 1") << R"("1")" << 1;
        QTest::newRow("text yes") << R"("yes")" << 0;
        QTest::newRow("integer 1") << "1" << 1;
        QTest::newRow("integer 2") << "2" << 0;
        QTest::newRow("real 1.0") << "1.0" << -1;
    }
    void lenientBoolean()
    {
        QFETCH(QString, value);
        QFETCH(int, expected);
        const auto parsed = JsonUtil::parseBoolean(*JsonUtil::parse(value.toUtf8()));
        QCOMPARE(parsed.has_value() ? int(*parsed) : -1, expected);
    }

    void keepsIntegerAndRealApartAndKeyOrder()
    {
        const Json json = *JsonUtil::parse(QByteArray(R"({"b":3,"a":3.0})"));
        QCOMPARE(JsonUtil::dump(json), std::string(R"({"b":3,"a":3.0})"));
    }

    void malformedInputGivesNothing()
    {
        QVERIFY(!JsonUtil::parse(QByteArray("{\"a\": ")).has_value());
        QVERIFY(!JsonUtil::parse(QByteArray("{\"a\": \"\xff\xfe\"}")).has_value());
        Json withBadText = Json::object();
        withBadText["a"] = std::string("\xff");
        QVERIFY(!JsonUtil::dump(withBadText).empty()); // replaced, not thrown
    }
};

QV_REGISTER_TEST(JsonUtilTest)
#include "JsonUtilTest.moc"
