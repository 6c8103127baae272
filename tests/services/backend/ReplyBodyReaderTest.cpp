/*
 * Downloads bodies of several sizes from the fake backend through a ReplyBodyReader with a
 * 4096-byte limit. The reader hands out at most one byte more than the limit and aborts the reply
 * there, so the tests compare both the bytes and the network error.
 */
#include "platform/HttpClientFactory.h"
#include "services/backend/ReplyBodyReader.h"
#include "support/backend/FakeBackend.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

namespace {

// Plain copies of the results, since the reply and its client end with the coroutine.
struct Read
{
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
};

// The path is taken by value so that it lives in the coroutine's frame across the wait; the
// backend is only referenced and must outlive the task.
QCoro::Task<Read> fetch(const FakeBackend& backend, QString path, qsizetype limit)
{
    const auto factory = backend.clientFactory();
    std::unique_ptr<QNetworkAccessManager> client = factory->createClient();
    // Declared after the client, so the reply is destroyed before it.
    std::unique_ptr<QNetworkReply> reply(client->get(factory->request(QUrl(backend.origin(0) + path))));
    // Attached before the wait, so it is there when the first bytes arrive.
    ReplyBodyReader reader(reply.get(), limit);
    co_await qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(10000));
    co_return Read{reader.take(), reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()};
}

} // namespace

class ReplyBodyReaderTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    std::unique_ptr<FakeBackend> _backend;

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        _backend = std::make_unique<FakeBackend>();
    }

    void init() { _backend->reset(); }

    void bodyIsReadUpToOneBytePastTheLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("aborted");
        // Has to equal the limit passed to fetch() in the test below.
        constexpr int limit = 4096;
        QTest::newRow("within the limit") << limit << false << limit << false;
        QTest::newRow("one byte past") << limit + 1 << false << limit + 1 << true;
        QTest::newRow("far past, announced") << 3 * 1024 * 1024 << false << limit + 1 << true;
        QTest::newRow("far past, chunked") << 3 * 1024 * 1024 << true << limit + 1 << true;
        QTest::newRow("empty") << 0 << false << 0 << false;
    }
    void bodyIsReadUpToOneBytePastTheLimit()
    {
        QFETCH(int, size);
        QFETCH(bool, chunked);
        QFETCH(int, expected);
        QFETCH(bool, aborted);
        QByteArray body(size, 'x');
        // Breaks up the run of x with letters that change, 'a' at 0, 't' at 97 and 'm' at 194, so
        // lost or swapped pieces would not compare equal.
        for (int i = 0; i < size; i += 97)
            body[i] = char('a' + i % 26);
        FakeBackend::Answer answer = FakeBackend::Answer::raw(200, body, "text/plain");
        answer.chunked = chunked;
        _backend->setAnswer("/big", answer);

        const Read read = runTask(fetch(*_backend, "/big", 4096));
        QCOMPARE(read.status, 200);
        QCOMPARE(read.body, body.left(expected));
        // A cut answer is aborted there: the rest is never received.
        if (aborted)
            QCOMPARE(read.error, QNetworkReply::OperationCanceledError);
        else
            QCOMPARE(read.error, QNetworkReply::NoError);
    }
};

QV_REGISTER_TEST(ReplyBodyReaderTest)
#include "ReplyBodyReaderTest.moc"
