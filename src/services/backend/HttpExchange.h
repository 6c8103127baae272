#pragma once

#include "base/Timings.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QUrl>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;
class QNetworkRequest;
class QNetworkReply;

// One finished HTTP exchange of the checkout and update clients.
struct HttpAnswer
{
    int status = 0;
    QByteArray body; // read up to one byte past the answer size limit, so a parse with the
                     // answer limits refuses a larger answer as malformed
};

// The request never got an HTTP answer (refused, TLS failure, dropped, timed out); what()
// is the transport's own text.
class HttpTransportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

namespace HttpExchange {

// A new HTTP client from the platform's factory (the server's certificate always verified).
std::unique_ptr<QNetworkAccessManager> newClient();
// A request carrying the factory's TLS configuration; every request of these clients is one.
QNetworkRequest request(const QUrl& url);

// The first service domain, "https://" and a host name.
QString firstDomain();

// Sends one request and reads the whole answer. A negative bound waits for ever; at the bound
// the request is aborted and HttpTransportError("... timed out") is thrown. Only GET and POST
// are used by these clients; a body is sent only when given.
QCoro::Task<HttpAnswer> send(QNetworkAccessManager& client, QByteArray method, QUrl url,
                             HttpHeaders headers, std::optional<QByteArray> body = std::nullopt,
                             Millis bound = Millis(-1));

// The body as text: UTF-8, invalid bytes replaced.
QString bodyText(const QByteArray& body);

} // namespace HttpExchange
