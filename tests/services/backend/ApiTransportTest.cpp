/*
 * Checks that ApiTransport caps an oversized answer instead of returning it whole or failing. One
 * fake backend is installed into the current platform context and serves every case, so init()
 * resets it before each one.
 */
#include "platform/PlatformContext.h"
#include "services/backend/ApiTransport.h"
#include "support/TestBounds.h"
#include "support/backend/FakeBackend.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace std::chrono_literals;

class ApiTransportTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    // Declared after _platform, so it is destroyed first, while the platform still exists.
    std::unique_ptr<FakeBackend> _backend;

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        _backend = std::make_unique<FakeBackend>();
        _backend->installInto(PlatformContext::current());
    }

    void init() { _backend->reset(); }

    void answerPastTheSizeLimitIsCutOneBytePastIt()
    {
        const qsizetype limit = qsizetype(JsonUtil::answerSizeLimit);
        // The body is the limit plus 1 MiB plus two brackets. Only limit + 1 bytes may come back,
        // still with status 200 and starting at the opening bracket.
        QByteArray body = "[" + QByteArray(limit + 1024 * 1024, '1') + "]";
        _backend->setAnswer(FakeBackend::admin("/api/servers"), FakeBackend::Answer::raw(200, body, "application/json"));
        body.clear();

        ApiTransport transport(TestBounds::allow(8000ms)); // a loaded machine moves the body slowly
        const ApiTransport::RawAnswer answer = runTask(transport.send(
            _backend->origin(0) + FakeBackend::admin(""), "GET", "/api/servers", std::nullopt, std::nullopt, "t"));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body.size(), limit + 1);
        QVERIFY(answer.body.startsWith("[111"));
    }
};

QV_REGISTER_TEST(ApiTransportTest)
#include "ApiTransportTest.moc"
