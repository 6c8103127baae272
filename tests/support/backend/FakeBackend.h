#pragma once

#include "base/Json.h"
#include "base/Timings.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class HttpClientFactory;
struct PlatformContext;

// The service's backend, played on this machine for tests and the sandbox.
//
// Three HTTPS origins, one per service domain: https://127.0.0.1:<port>, https://127.0.0.2:<port>,
// https://127.0.0.3:<port> (domain index 0, 1, 2), with a certificate issued by a test CA made
// with openssl on first use and cached in the build folder. A fourth, plain-HTTP listener on
// 127.0.0.1 (plainHostPort(), index FakeBackend::plainListener) stands in for a VPN server's
// "/ping" endpoint.
//
// The client trusts the test CA only through clientFactory() (or installInto(context)); TLS
// verification stays on, so a domain switched to untrustedCertificate never yields an answer.
//
// Usage:
//   FakeBackend backend;
//   PlatformContext context = ...;  backend.installInto(context);  // factory + origins
//   backend.setAnswer(FakeBackend::admin("/api/servers"), FakeBackend::Answer::json({{"data", ...}}));
//   backend.setMode(0, FakeBackend::Mode::refusing);                // first domain refuses
//   ... run the client ...
//   const auto sent = backend.requestsTo(FakeBackend::admin("/api/servers"));
//   QCOMPARE(sent.at(0).header("Authorization"), "Bearer t");
//
// Unscripted paths answer 404 with {"message": "Not found"}. Everything runs on the caller's
// event loop; requests are recorded when they have been read completely, before the answer.
// requestDone() tells when the connection that carried a request has closed: a test that
// checks that a late answer changed nothing waits for it instead of a fixed time.
class FakeBackend : public QObject
{
    Q_OBJECT
public:
    static constexpr int domainCount = 3;
    static constexpr int plainListener = 3;
    static constexpr int anyDomain = -1;

    using Header = QPair<QByteArray, QByteArray>;

    struct Answer
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json"; // empty: no Content-Type header at all
        QList<Header> headers;                        // extra headers, sent as given
        Millis delay{0};                              // wait this long before answering
        bool drop = false;                            // close the connection without an answer
        bool chunked = false;                         // chunked transfer: no Content-Length
        qsizetype stallAfter = -1;                    // >= 0: the head and this many body bytes
                                                      // (as framed), then nothing, connection open

        static Answer json(const Json& body, int status = 200);
        static Answer raw(int status, QByteArray body, QByteArray contentType);
        static Answer html(int status, QByteArray page = "<!DOCTYPE html><html><body>Error</body></html>");
        static Answer empty(int status = 200);
        static Answer dropped();
        static Answer redirect(int status, const QString& location);
        Answer& after(Millis wait)
        {
            delay = wait;
            return *this;
        }
        Answer& stallingAfter(qsizetype bodyBytes)
        {
            stallAfter = bodyBytes;
            return *this;
        }
    };

    struct Request
    {
        int domain = 0; // 0..2, or plainListener
        QByteArray method;
        QString path;  // the target before "?", as sent (still percent-encoded)
        QString query; // the target after "?", as sent; empty when there is none
        QList<Header> headers; // in the order sent
        QByteArray body;
        // Answered from the first request with the same "Idempotency-Key" (see
        // honourIdempotencyKeys); its handler did not run.
        bool replayed = false;

        // Case-insensitive; empty when absent.
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
        // The query's pairs, decoded, in order.
        QList<QPair<QString, QString>> queryItems() const;
        // The body parsed as JSON; null when it is none.
        Json json() const;
    };

    using Handler = std::function<Answer(const Request&)>;

    enum class Mode {
        serving,
        refusing,            // nothing listens: connections are refused
        stalling,            // connections are accepted and never answered (not even TLS)
        untrustedCertificate // the origin shows a certificate of a CA nobody trusts
    };

    explicit FakeBackend(QObject* parent = nullptr);
    ~FakeBackend() override;

    // "/quorviaadmin/admin" + path: the paths of the backend's admin API.
    static QString admin(const QString& path);

    QString origin(int domain) const;
    QStringList origins() const;
    // "127.0.0.1:<port>" of the plain-HTTP listener.
    QString plainHostPort() const;

    // A factory whose clients trust the test CA (and verify every certificate).
    std::shared_ptr<HttpClientFactory> clientFactory() const;
    // How many clients the factories of this backend have made. The client code makes one as
    // a call starts, so a test sees a call at once, before its request has reached the backend.
    int clientsCreated() const { return *_clientsCreated; }
    static QSslCertificate caCertificate();
    // Sets the context's HTTP client factory and service domains to this backend's.
    void installInto(PlatformContext& context) const;

    // Scripts the answer of a path (no query) for every method or one; on one domain or all.
    // A script for one domain wins over one for all; one for a method over one for any.
    void setAnswer(const QString& path, Answer answer, int domain = anyDomain);
    void setAnswer(const QByteArray& method, const QString& path, Answer answer, int domain = anyDomain);
    void setHandler(const QString& path, Handler handler, int domain = anyDomain);
    void setDefaultAnswer(Answer answer);
    void setMode(int domain, Mode mode);
    // Off by default, as for a backend that ignores the header. On: a request whose method,
    // path and "Idempotency-Key" repeat an earlier one gets that one's answer at once, without
    // its handler running again (so nothing is counted twice); it is still recorded, marked
    // replayed. An earlier request that was dropped left no answer to repeat.
    void honourIdempotencyKeys(bool honour = true) { _honourIdempotencyKeys = honour; }

    QList<Request> requests() const { return _requests; }
    QList<Request> requestsTo(const QString& path, int domain = anyDomain) const;
    int requestCount(int domain) const;
    void clearRequests() { _requests.clear(); }
    // Forgets scripts, modes, requests and the answers kept under idempotency keys.
    void reset();

signals:
    // The connection that carried request has closed, from either side; answered tells whether
    // the request's answer had been written to it by then. From here on the client can no
    // longer receive anything for the request.
    void requestDone(const FakeBackend::Request& request, bool answered);

private:
    class Listener;
    class Connection;
    friend class Connection;

    struct Script
    {
        QByteArray method; // empty: any
        QString path;
        int domain = anyDomain;
        Handler handler;
    };

    Answer answerFor(const Request& request) const;
    QByteArray idempotencyKeyOf(const Request& request) const;
    std::optional<Answer> replayFor(const Request& request) const;
    Answer respond(const Request& request);
    void record(const Request& request) { _requests.append(request); }

    std::vector<std::unique_ptr<Listener>> _listeners;
    QList<Script> _scripts;
    Answer _defaultAnswer;
    QList<Request> _requests;
    bool _honourIdempotencyKeys = false;
    QHash<QByteArray, Answer> _answersByIdempotencyKey;
    std::shared_ptr<int> _clientsCreated = std::make_shared<int>(0); // shared with the factories
};
