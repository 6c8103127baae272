#include "services/backend/ApiAnswerDecoder.h"
#include "support/ConsoleCapture.h"
#include "support/TestRegistry.h"

#include <QTest>

namespace {

using RawAnswer = ApiAnswerDecoder::RawAnswer;

RawAnswer jsonAnswer(QByteArray body, int status = 200)
{
    return RawAnswer{status, "application/json", std::move(body)};
}

QByteArray repeated(char c, qsizetype count)
{
    return QByteArray(count, c);
}

} // namespace

class ApiAnswerDecoderTest : public QObject
{
    Q_OBJECT

private slots:
    // Answers that would crash or freeze a reader that trusts them become the malformed-answer
    // map, like any other body that is no JSON.
    void hostileBodiesGiveTheInvalidJsonMap_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("why");
        QTest::newRow("65 KB of nested arrays") << repeated('[', 32800) + repeated(']', 32800) << "deeper than 512";
        QTest::newRow("deep member of an object that grows")
            << "{\"a\":" + repeated('[', 58000) + repeated(']', 58000) + ",\"b\":0}" << "deeper than 512";
        // What the transport hands on when an answer went past the size limit.
        QTest::newRow("body past the size limit")
            << "[" + repeated('1', qsizetype(JsonUtil::answerSizeLimit)) << "larger than 16777216 bytes";
    }
    void hostileBodiesGiveTheInvalidJsonMap()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, why);
        ConsoleCapture console(false);
        const Json result = ApiAnswerDecoder::resultMap(jsonAnswer(body), {});
        QCOMPARE(JsonUtil::textOf(result["message"]), QString("Invalid JSON response"));
        QCOMPARE(JsonUtil::textOf(result["statusCode"]), QString("200"));
        const QString error = JsonUtil::textOf(result["error"]);
        QVERIFY2(error.startsWith("Failed to parse server response: ") && error.contains(why), qPrintable(error));
        QVERIFY(console.contains("JSON decode error: "));
        QVERIFY(console.text().size() < 200 * 1024); // an oversized body is not written out
    }

    // The parser's message used to end with what it read last: a token cut inside its string
    // reached the console and the result map's "error" in the clear.
    void answerCutInsideASecretQuotesNothingOfIt_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("cut inside a token") << QByteArray("{\"token\":\"SECRET-TOKEN-123");
        QTest::newRow("cut inside a harmless key") << QByteArray("{\"note\":\"SECRET-TOKEN-123");
        QTest::newRow("bad escape after the secret") << QByteArray("{\"a\":\"SECRET-TOKEN-123\\q\"}");
        QTest::newRow("control character in the secret") << QByteArray("[\"SECRET-TOKEN-123\x01\"]");
    }
    void answerCutInsideASecretQuotesNothingOfIt()
    {
        QFETCH(QByteArray, body);
        ConsoleCapture console(false);
        const Json result = ApiAnswerDecoder::resultMap(jsonAnswer(body), {});
        const QString error = JsonUtil::textOf(result["error"]);
        QVERIFY2(error.startsWith("Failed to parse server response: "), qPrintable(error));
        QVERIFY2(!error.contains("SECRET"), qPrintable(error));
        const QStringList decodeErrors = console.lines().filter("JSON decode error: ");
        QCOMPARE(decodeErrors.size(), 1);
        QVERIFY2(!decodeErrors.first().contains("SECRET"), qPrintable(decodeErrors.first()));
    }

    void oversizedBodyIsNeitherDecodedNorShown()
    {
        // Cut mid-character: still the malformed-answer map, not a charset failure.
        const QByteArray body = "[\"" + repeated('a', qsizetype(JsonUtil::answerSizeLimit) - 2) + "\xc3";
        ConsoleCapture console(false);
        const Json result = ApiAnswerDecoder::resultMap(jsonAnswer(body, 401), {});
        QCOMPARE(JsonUtil::textOf(result["message"]), QString("Invalid JSON response"));
        QVERIFY(console.contains("Response body: (larger than 16777216 bytes, not shown)"));
        QVERIFY(console.contains("401 Unauthorized detected"));
    }

    void wideAnswerKeepsEveryKeyInOrder()
    {
        constexpr int count = 200000;
        QByteArray body = "{";
        for (int i = 0; i < count; ++i)
            body += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":" + QByteArray::number(i);
        body += "}";
        ConsoleCapture console(false);
        const Json result = ApiAnswerDecoder::resultMap(jsonAnswer(body), {});
        QCOMPARE(result.size(), size_t(count + 2));
        auto it = result.begin();
        QCOMPARE((it++).key(), std::string("success"));
        QCOMPARE((it++).key(), std::string("statusCode"));
        QCOMPARE(it.key(), std::string("k0"));
        QCOMPARE((--result.end()).key(), std::string("k").append(std::to_string(count - 1)));
    }

    // The logged line and the map come from one parse: secrets masked in the one, kept in the other.
    void readingServesTheLogLineAndTheMap()
    {
        ApiAnswerDecoder::Reading reading = ApiAnswerDecoder::read(jsonAnswer(R"({"token":"T-1","n":3.0})"));
        QCOMPARE(reading.loggableBody, QString(R"({"token":"<redacted>","n":3.0})"));
        ConsoleCapture console(false);
        const Json result = ApiAnswerDecoder::resultMap(std::move(reading), {});
        QCOMPARE(JsonUtil::dump(result), std::string(R"({"success":true,"statusCode":200,"token":"T-1","n":3.0})"));
        QVERIFY(!console.text().contains("T-1"));
    }
};

QV_REGISTER_TEST(ApiAnswerDecoderTest)
#include "ApiAnswerDecoderTest.moc"
