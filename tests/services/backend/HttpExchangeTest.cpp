/*
 * Sends one request through HttpExchange to the fake backend and follows an oversized answer from
 * the transport into JsonAnswer, which has to refuse it.
 */
#include "platform/PlatformContext.h"
#include "services/backend/HttpExchange.h"
#include "services/backend/JsonAnswer.h"
#include "support/backend/FakeBackend.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QNetworkAccessManager>
#include <QTest>

class HttpExchangeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    std::unique_ptr<FakeBackend> _backend;

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        _backend = std::make_unique<FakeBackend>();
        _backend->installInto(PlatformContext::current());
    }

    void init() { _backend->reset(); }

    // The payment and update clients read the answer as malformed JSON.
    void answerPastTheSizeLimitReadsAsMalformed()
    {
        const qsizetype limit = qsizetype(JsonUtil::answerSizeLimit);
        // The JSON around the filler adds 8 bytes, so the text is the limit plus 8 and would be
        // valid if read whole.
        FakeBackend::Answer big = FakeBackend::Answer::raw(200, "{\"a\":\"" + QByteArray(limit, 'x') + "\"}", "application/json");
        // Chunked transfer announces no length, so the excess is noticed only while the body
        // arrives.
        big.chunked = true;
        _backend->setAnswer("/big", big);

        auto client = HttpExchange::newClient();
        const HttpAnswer answer =
            runTask(HttpExchange::send(*client, "GET", QUrl(_backend->origin(0) + "/big"), {}));
        QCOMPARE(answer.status, 200);
        // The one byte kept past the limit is what lets decodeObject() tell a cut answer from one
        // that just fits.
        QCOMPARE(answer.body.size(), limit + 1);
        try {
            JsonAnswer::decodeObject(answer.body);
            QFAIL("an oversized answer was decoded");
        } catch (const std::runtime_error& error) {
            QCOMPARE(QString(error.what()), QString("FormatException: the text is larger than 16777216 bytes"));
        }
    }
};

QV_REGISTER_TEST(HttpExchangeTest)
#include "HttpExchangeTest.moc"
