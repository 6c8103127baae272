/*
 * Checks the text a double gets in JSON output and the decoding of JSON bodies into objects. Rows
 * of values and expected texts drive the number test, while the decoder is fed bodies it must
 * refuse with a runtime_error and one it must accept.
 */
#include "services/JsonAnswer.h"
#include "support/TestRegistry.h"

#include <QTest>

class JsonAnswerTest : public QObject
{
    Q_OBJECT

private slots:
    void shortestDecimalKeepsOneDecimal_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 10.0 << "10.0";
        QTest::newRow("zero") << 0.0 << "0.0";
        QTest::newRow("cents") << 9.99 << "9.99";
        QTest::newRow("no float noise") << 0.1 << "0.1";
        QTest::newRow("negative") << -2.5 << "-2.5";
        QTest::newRow("large whole price") << 100000.0 << "100000.0";
        // Whole values stay in plain digits and gain ".0"; at 1e21 the exponent form takes over
        // and no decimal is added.
        QTest::newRow("a million") << 1e6 << "1000000.0";
        QTest::newRow("tiny") << 1.5e-7 << "1.5e-7";
        QTest::newRow("huge") << 1e21 << "1e+21";
    }
    void shortestDecimalKeepsOneDecimal()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(JsonAnswer::shortestDecimal(value), text);
    }

    void decodingErrorsNameTheirKind()
    {
        try {
            JsonAnswer::decodeObject("");
            QFAIL("an empty body decoded");
        } catch (const std::runtime_error& error) {
            QVERIFY(QString(error.what()).startsWith("FormatException: "));
        }
        // Well-formed JSON is not enough: an array at the top level is refused like text that is
        // no JSON.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, JsonAnswer::decodeObject("[1]"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, JsonAnswer::decodeObject("<html>"));
        QCOMPARE(JsonAnswer::decodeObject(R"({"a": 1})")["a"].get<int>(), 1);
    }
};

QV_REGISTER_TEST(JsonAnswerTest)
#include "JsonAnswerTest.moc"
