/*
 * Turns backend calls into HTTP exchanges and waits for their answers in coroutines. send,
 * sendRaw, postJson and postForm prepare the URL, headers and payload, then share _exchange on the
 * instance's client, so they work only until close() drops it. ping also goes through _exchange,
 * but on a client created for that call, and upload runs its own post with a time limit on the
 * headers alone; neither needs the shared client. An HTTP error status is still an answer and
 * comes back in a RawAnswer, while a missing answer becomes an exception, except in ping, which
 * turns both into a number.
 */
#include "services/backend/ApiTransport.h"

#include "base/Async.h"
#include "base/Console.h"
#include "base/SafeFolder.h"
#include "platform/HttpClientFactory.h"
#include "platform/PlatformContext.h"
#include "platform/ReplyWait.h"
#include "services/backend/ApiException.h"
#include "services/backend/ApiTransportFailure.h"
#include "services/backend/ReplyBodyReader.h"

#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

namespace {

constexpr qsizetype bodyLimit = qsizetype(JsonUtil::answerSizeLimit);
// A report larger than this is not a report the client wrote.
constexpr qint64 uploadLimitBytes = 256 * 1024 * 1024;

// Keys and values are encoded one by one before joining, so a separator inside a value cannot
// split a pair: ("q", "a&b=c") becomes "q=a%26b%3Dc".
QString encodeQuery(const ApiTransport::QueryParams& params)
{
    QStringList pairs;
    for (const auto& [key, value] : params)
        pairs << QString::fromLatin1(QUrl::toPercentEncoding(key)) + '=' +
                     QString::fromLatin1(QUrl::toPercentEncoding(value));
    return pairs.join('&');
}

// Builds the ping address from typed text. "name", "name:port", "[v6]", "[v6]:port" and a bare
// IPv6 address can pass; blank text, an unclosed bracket or a port outside 1 to 65535 gives
// nullopt.
std::optional<QUrl> pingUrl(const QString& hostText)
{
    const QString text = hostText.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    QString host = text;
    QString portText;
    // Brackets keep the address's colons apart from the port's. For "[::1]:8080" the closing
    // bracket is at index 4, so mid(1, 3) gives "::1", rest is ":8080" and portText becomes
    // "8080".
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return std::nullopt;
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':'))
                return std::nullopt;
            portText = rest.mid(1);
        }
    } else if (text.count(':') == 1) {
        // Exactly one colon means host and port. Text with two or more stays whole in host, so an
        // unbracketed IPv6 address is not cut at its first colon.
        host = text.section(':', 0, 0);
        portText = text.section(':', 1);
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    // Strict parsing refuses characters that cannot stand in a host, such as a slash, so the typed
    // text cannot bring in a path of its own.
    url.setHost(host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // A null portText means no port was typed, and the URL then keeps the default of its scheme.
    // toInt would read "+80" as 80, hence the separate test for the sign.
    if (!portText.isNull()) {
        bool ok = false;
        const int port = portText.toInt(&ok);
        if (!ok || port < 1 || port > 65535 || portText.startsWith('+'))
            return std::nullopt;
        url.setPort(port);
    }
    url.setPath(QStringLiteral("/ping"));
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// The upload's own texts for an answer that never came.
[[noreturn]] void throwUploadFailure(const ApiTransportFailure& failure)
{
    using K = ApiTransportFailure::Kind;
    // Every branch throws, which [[noreturn]] depends on. The kinds tls, format and other have no
    // case of their own and share the default text.
    switch (failure.kind) {
    case K::connection:
        Console::print("Socket exception: " + failure.error);
        throw ApiException(ApiException::Kind::connection, "No internet connection: " + failure.error);
    case K::http:
        Console::print("HTTP exception: " + failure.error);
        throw ApiException(ApiException::Kind::http, "HTTP error occurred: " + failure.error);
    case K::timeout:
        Console::print("Timeout exception: " + failure.error);
        throw ApiException(ApiException::Kind::timeout, QStringLiteral("Connection timeout: Server is unreachable"));
    default:
        Console::print("Log upload error: " + failure.error);
        throw ApiException(ApiException::Kind::request, "Upload failed: " + failure.error);
    }
}

} // namespace

// The factory is kept as well as the client, because _exchange builds requests with it and ping
// and upload create their own clients from it, even after close().
ApiTransport::ApiTransport(Millis requestTimeout) : _requestTimeout(requestTimeout)
{
    const PlatformContext& context = PlatformContext::current();
    _factory = context.httpClientFactory ? context.httpClientFactory : std::make_shared<HttpClientFactory>();
    _client = _factory->createClient();
}

ApiTransport::~ApiTransport() = default;

// Destroying the client also deletes the replies it parents. An exchange waiting at that moment
// holds a QPointer that turns null, which is why _exchange tests it straight after its wait.
void ApiTransport::close()
{
    _client.reset();
}

// The shared-client calls get their client here, so after close() they fail with an exception
// instead of dereferencing null.
QNetworkAccessManager& ApiTransport::_openClient()
{
    if (!_client)
        throw ApiTransportFailure(ApiTransportFailure::Kind::other, QStringLiteral("HTTP client is closed"));
    return *_client;
}

// ---- headers ----

QString ApiTransport::formatBearerToken(const QString& token)
{
    const QString trimmed = token.trimmed();
    // The test ignores case and leaves an existing prefix as written: "bearer abc" stays so, while
    // " abc " becomes "Bearer abc".
    if (trimmed.toLower().startsWith(QStringLiteral("bearer ")))
        return trimmed;
    return QStringLiteral("Bearer ") + trimmed;
}

ApiTransport::Headers ApiTransport::headers(const std::optional<QString>& token)
{
    Headers list{{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"User-Agent", userAgent}};
    // What counts is whether a token was passed, not whether it has text: an empty string still
    // adds both headers.
    if (token) {
        const QByteArray bearer = formatBearerToken(*token).toUtf8();
        list.append({"X-Authorization", bearer});
        list.append({"Authorization", bearer});
    }
    return list;
}

// ---- one exchange ----

QCoro::Task<ApiTransport::RawAnswer> ApiTransport::_exchange(QNetworkAccessManager& client, QByteArray method,
                                                             QUrl url, Headers headers,
                                                             std::optional<QByteArray> body, Millis bound)
{
    // The caller's headers are set after the factory has made the request, so they replace any of
    // the same name already on it.
    QNetworkRequest request = _factory->request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);

    // The reply belongs to the client and can vanish during the wait, so it is tracked by a
    // QPointer rather than a plain pointer.
    QPointer<QNetworkReply> reply;
    // The comparison is case-sensitive and these two branches ignore body. send passes the verb in
    // upper case, but sendRaw hands its method on unchanged, so its callers must use upper case
    // themselves.
    if (method == "GET")
        reply = client.get(request);
    else if (method == "DELETE")
        reply = client.deleteResource(request);
    else
        reply = client.sendCustomRequest(request, method, body.value_or(QByteArray()));
    // Schedules the reply's deletion on every way out, exceptions included. It is declared before
    // bodyReader and therefore destroyed after it, so the reader goes first.
    struct Release
    {
        QPointer<QNetworkReply>& reply;
        ~Release()
        {
            if (reply)
                reply->deleteLater();
        }
    } release{reply};
    // The reader is attached before the first suspension. The event loop has had no turn since the
    // request was started, so no body data can have arrived unseen.
    ReplyBodyReader bodyReader(reply, bodyLimit);

    const bool finished = co_await ReplyWait::finished(reply.data(), bound);
    // This has to come before the time-out branch, which dereferences reply.
    if (!reply)
        throw ApiTransportFailure(ApiTransportFailure::Kind::other, QStringLiteral("HTTP client was closed"));
    if (!finished) {
        // The time-out failure is raised by hand because an aborted reply reports
        // OperationCanceledError, which ofReply would sort under other.
        reply->abort();
        throw ApiTransportFailure(ApiTransportFailure::Kind::timeout,
                                  QStringLiteral("No answer within %1 ms").arg(bound.count()));
    }
    // The status decides, not reply->error(), because Qt reports 4xx and 5xx answers as errors
    // too. A 404 is thus returned with its body, and only a reply without any status throws.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw ApiTransportFailure::ofReply(reply->error(), reply->errorString());
    co_return RawAnswer{status.toInt(), reply->rawHeader("Content-Type"), bodyReader.take()};
}

QCoro::Task<ApiTransport::RawAnswer> ApiTransport::send(QString baseUrl, QString method, QString path,
                                                        std::optional<Json> body,
                                                        std::optional<QueryParams> queryParams,
                                                        std::optional<QString> token)
{
    QUrl url(baseUrl + path, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw ApiTransportFailure(ApiTransportFailure::Kind::format,
                                  "Invalid URL " + baseUrl + path + ": " + url.errorString());
    // setQuery replaces the whole query, so one already written in path is lost when queryParams
    // is given.
    if (queryParams)
        url.setQuery(encodeQuery(*queryParams), QUrl::StrictMode);

    const QString verb = method.toUpper();
    // Stays empty for GET and DELETE, so a body passed with them is dropped without an error. A
    // POST or PUT without a body goes out with zero bytes.
    std::optional<QByteArray> payload;
    if (verb == QLatin1String("POST") || verb == QLatin1String("PUT")) {
        if (body)
            payload = JsonUtil::dumpBytes(*body);
    } else if (verb != QLatin1String("GET") && verb != QLatin1String("DELETE")) {
        throw ApiTransportFailure(ApiTransportFailure::Kind::other, "Unsupported HTTP method: " + method);
    }
    // The client is fetched last, so a bad URL or verb is reported as such even when the transport
    // is already closed.
    co_return co_await _exchange(_openClient(), verb.toLatin1(), url, headers(token), payload, _requestTimeout);
}

QCoro::Task<ApiTransport::RawAnswer> ApiTransport::sendRaw(QString baseUrl, QByteArray method, QString path,
                                                           std::optional<QByteArray> body, Headers headers, Millis bound)
{
    const QUrl url(baseUrl + path, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw ApiTransportFailure(ApiTransportFailure::Kind::format,
                                  "Invalid URL " + baseUrl + path + ": " + url.errorString());
    co_return co_await _exchange(_openClient(), std::move(method), url, std::move(headers), std::move(body), bound);
}

QCoro::Task<ApiTransport::RawAnswer> ApiTransport::postJson(QUrl url, QByteArray body, Millis bound)
{
    co_return co_await _exchange(_openClient(), "POST", url, headers(), body, bound);
}

QCoro::Task<ApiTransport::RawAnswer> ApiTransport::postForm(QUrl url, QByteArray form, QString token, Millis bound,
                                                            std::optional<QString> reportId)
{
    // This is a std::runtime_error, unlike the ApiTransportFailure that send and sendRaw throw for
    // a bad URL, so a handler for that type alone does not catch it.
    if (!url.isValid() || url.host().isEmpty())
        throw std::runtime_error("Invalid URL " + url.toString().toStdString());
    QNetworkAccessManager& client = _openClient();
    const QByteArray bearer = formatBearerToken(token).toUtf8();
    Headers formHeaders{{"Content-Type", "application/x-www-form-urlencoded"},
                        {"Accept", "application/json"},
                        {"User-Agent", userAgent},
                        {"Authorization", bearer},
                        {"X-Authorization", bearer}};
    if (reportId)
        formHeaders.append({"Idempotency-Key", reportId->toLatin1()});
    co_return co_await _exchange(client, "POST", url, formHeaders, form, bound);
}

// ---- exchanges on a client of their own ----

QCoro::Task<int> ApiTransport::ping(QString host, Millis bound)
{
    constexpr int unreachable = 9999;
    const std::optional<QUrl> url = pingUrl(host);
    if (!url) {
        Console::print("Error pinging server " + host + ": not a valid host");
        co_return unreachable;
    }
    try {
        QElapsedTimer stopwatch;
        // The clock starts before the client is created, so the result covers client set-up and
        // connecting as well as the answer.
        stopwatch.start();
        std::unique_ptr<QNetworkAccessManager> client = _factory->createClient();
        const RawAnswer answer = co_await _exchange(*client, "GET", *url, headers(), std::nullopt, bound);
        // A host that answers with another status, such as 404, counts as unreachable too.
        if (answer.status != 200)
            co_return unreachable;
        co_return int(stopwatch.elapsed());
    } catch (const ApiTransportFailure& failure) {
        // ApiTransportFailure derives from std::exception and its what() is a fixed text, so it
        // needs its own handler, placed first, to log the real reason.
        Console::print("Error pinging server " + host + ": " + failure.error);
    } catch (const std::exception& error) {
        Console::print("Error pinging server " + host + ": " + QString::fromUtf8(error.what()));
    }
    co_return unreachable;
}

QCoro::Task<ApiTransport::RawAnswer> ApiTransport::upload(QUrl url, QString filePath, std::optional<QString> token,
                                                          Millis headerBound)
{
    // The report waits in the user's temporary folder: judged and read on one handle opened
    // without waiting, so a link put at its name is not read with the client's rights and a
    // FIFO never holds the loop.
    const SafeFolder::Read file = SafeFolder::readFileAt(filePath, uploadLimitBytes);
    if (!file.bytes) {
        const QString error = file.tooLarge ? filePath + " is larger than " + QString::number(uploadLimitBytes) + " bytes"
                                            : file.error;
        Console::print("Log upload error: " + error);
        throw ApiException(ApiException::Kind::request, "Upload failed: " + error);
    }
    const QByteArray& content = *file.bytes;
    // Cuts at the last backslash and then at the last slash, so both path styles leave the bare
    // name: "C:\logs\a.txt" becomes "a.txt".
    QString fileName = filePath.section('\\', -1).section('/', -1);
    // The name goes inside a quoted header value, where a quote would end the value early and a
    // line break would start a new header line.
    fileName.replace('"', '_').replace('\r', '_').replace('\n', '_');

    QNetworkRequest request = _factory->request(url);
    if (token) {
        const QByteArray bearer = formatBearerToken(*token).toUtf8();
        request.setRawHeader("Authorization", bearer);
        request.setRawHeader("X-Authorization", bearer);
    }
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QString("form-data; name=\"file\"; filename=\"" + fileName + "\"").toUtf8());
    part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
    part.setBody(content);
    multipart->append(part);

    std::unique_ptr<QNetworkAccessManager> client = _factory->createClient();
    QPointer<QNetworkReply> reply = client->post(request, multipart);
    // Qt reads the multipart while sending, so it must live as long as the reply. Making it the
    // reply's child ensures that and frees both together.
    multipart->setParent(reply);
    ReplyBodyReader bodyReader(reply, bodyLimit);

    // Whichever signal comes first ends the wait. finished is needed as well because a refused
    // connection brings no headers and would otherwise be reported as a time-out after the full
    // headerBound.
    Async::Completer<> headersIn;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, [headersIn]() mutable { headersIn.complete(); });
    QObject::connect(reply, &QNetworkReply::finished, [headersIn]() mutable { headersIn.complete(); });
    const bool inTime = (co_await headersIn.wait(headerBound)).has_value();
    if (!inTime) {
        reply->abort();
        reply->deleteLater();
        Console::print("Timeout exception: no answer within " + QString::number(headerBound.count()) + " ms");
        throw ApiException(ApiException::Kind::timeout, QStringLiteral("Connection timeout: Server is unreachable"));
    }
    co_await qCoro(reply.data()).waitForFinished();
    if (!reply) {
        Console::print(QStringLiteral("Log upload error: the request was closed"));
        throw ApiException(ApiException::Kind::request, QStringLiteral("Upload failed: the request was closed"));
    }
    // Deletion happens on a later turn of the event loop, and nothing below suspends, so the
    // status, header and body can still be read.
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throwUploadFailure(ApiTransportFailure::ofReply(reply->error(), reply->errorString()));
    co_return RawAnswer{status.toInt(), reply->rawHeader("Content-Type"), bodyReader.take()};
}
