/*
 * Pins the network settings that HttpClientFactory hands out: peer verification, HTTP/2 off,
 * redirects within one origin, and extra certificate authorities added to those of the system. The
 * objects are only inspected; no request is sent.
 */
#include "platform/HttpClientFactory.h"
#include "support/backend/FakeBackend.h"
#include "support/TestRegistry.h"

#include <QNetworkAccessManager>
#include <QTest>

class HttpClientFactoryTest : public QObject
{
    Q_OBJECT

private slots:
    void everyRequestVerifiesThePeer()
    {
        const HttpClientFactory plain;
        const HttpClientFactory withTestCa({FakeBackend::caCertificate()});
        for (const HttpClientFactory* factory : {&plain, &withTestCa}) {
            // Nothing has to listen on port 1, since the request is built and read but not sent.
            const QNetworkRequest request = factory->request(QUrl("https://127.0.0.1:1/x"));
            QCOMPARE(request.sslConfiguration().peerVerifyMode(), QSslSocket::VerifyPeer);
            QCOMPARE(request.attribute(QNetworkRequest::Http2AllowedAttribute).toBool(), false);
            QCOMPARE(request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
                     int(QNetworkRequest::SameOriginRedirectPolicy));
        }
    }

    void extraAuthoritiesAreAddedToTheSystemOnes()
    {
        const QList<QSslCertificate> system = HttpClientFactory().sslConfiguration().caCertificates();
        const QList<QSslCertificate> extended =
            HttpClientFactory({FakeBackend::caCertificate()}).sslConfiguration().caCertificates();
        // Were the test authority already among the system's, finding it in the extended list
        // would prove nothing.
        QVERIFY(!system.contains(FakeBackend::caCertificate()));
        QVERIFY(extended.contains(FakeBackend::caCertificate()));
        // One more than before: the system's own authorities were kept, not replaced.
        QCOMPARE(extended.size(), system.size() + 1);
    }

    void clientsFollowRedirectsWithinOneOriginOnly()
    {
        const std::unique_ptr<QNetworkAccessManager> client = HttpClientFactory().createClient();
        QCOMPARE(client->redirectPolicy(), QNetworkRequest::SameOriginRedirectPolicy);
    }
};

QV_REGISTER_TEST(HttpClientFactoryTest)
#include "HttpClientFactoryTest.moc"
