#pragma once

#include "base/Json.h"
#include "base/Timings.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

class HttpClientFactory;
class QNetworkAccessManager;

// The backend client's way to the wire: builds each request (URL, query, headers, body),
// sends it on the instance's own HTTP client and hands back the raw answer, or throws
// ApiTransportFailure when no HTTP answer came. An answer body is read up to one byte past
// the answer size limit and no further.
class ApiTransport
{
public:
    using QueryParams = QList<QPair<QString, QString>>;
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct RawAnswer
    {
        int status = 0;
        QByteArray contentType; // the Content-Type header, empty when absent
        QByteArray body;        // longer than the answer size limit when the answer was too large
    };

    static constexpr const char* userAgent = "Quorvia/1.0.152";

    explicit ApiTransport(Millis requestTimeout);
    ~ApiTransport();
    ApiTransport(const ApiTransport&) = delete;
    ApiTransport& operator=(const ApiTransport&) = delete;

    static Headers headers(const std::optional<QString>& token = std::nullopt);
    static QString formatBearerToken(const QString& token);

    // One exchange with base URL + path, bounded by the request time-out. GET and DELETE send
    // no body, POST and PUT the JSON encoding of body when given; other methods fail.
    QCoro::Task<RawAnswer> send(QString baseUrl, QString method, QString path, std::optional<Json> body,
                                std::optional<QueryParams> queryParams, std::optional<QString> token);
    // One exchange with base URL + path carrying exactly the headers given, bounded by bound.
    // GET sends no body, POST the body when given.
    QCoro::Task<RawAnswer> sendRaw(QString baseUrl, QByteArray method, QString path, std::optional<QByteArray> body,
                                   Headers headers, Millis bound);
    // One POST of a JSON body with the token-less headers (the direct requests).
    QCoro::Task<RawAnswer> postJson(QUrl url, QByteArray body, Millis bound);
    // One POST of a form with the token in both authorisation headers.
    // The report id, when given, goes out as "Idempotency-Key", so a backend can drop a repeat.
    QCoro::Task<RawAnswer> postForm(QUrl url, QByteArray form, QString token, Millis bound,
                                    std::optional<QString> reportId = std::nullopt);
    // Milliseconds until "http://<host>/ping" answered 200 on a client of its own; 9999
    // otherwise, and for a host text that is no host name or address with an optional port.
    QCoro::Task<int> ping(QString host, Millis bound);
    // Posts the file as multipart form data on a client of its own. Its status and headers must
    // arrive within headerBound, its body may take longer. Raises ApiException with the upload's
    // own texts.
    QCoro::Task<RawAnswer> upload(QUrl url, QString filePath, std::optional<QString> token, Millis headerBound);

    bool isClosed() const { return !_client; }
    void close();

private:
    QCoro::Task<RawAnswer> _exchange(QNetworkAccessManager& client, QByteArray method, QUrl url, Headers headers,
                                     std::optional<QByteArray> body, Millis bound);
    QNetworkAccessManager& _openClient();

    Millis _requestTimeout;
    std::shared_ptr<HttpClientFactory> _factory;
    std::unique_ptr<QNetworkAccessManager> _client;
};
