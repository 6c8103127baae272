#include "services/backend/ApiService.h"

#include "base/Console.h"
#include "base/DateTime.h"
#include "base/Clock.h"
#include "base/SecretRedaction.h"
#include "platform/HttpClientFactory.h"
#include "platform/PlatformContext.h"
#include "services/backend/DomainManager.h"
#include "services/backend/DeviceFingerprint.h"
#include "logging/StartupLog.h"

#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>

namespace {

const QString tag = QStringLiteral("ApiService");

// Why one exchange got no HTTP answer, sorted the way the fallback treats it.
struct TransportFailure : std::exception
{
    enum class Kind { connection, tls, timeout, http, format, other };
    TransportFailure(Kind kind, QString error) : kind(kind), error(std::move(error)) {}
    const char* what() const noexcept override { return "transport failure"; }
    Kind kind;
    QString error; // the transport's own text
};

TransportFailure classify(QNetworkReply::NetworkError error, const QString& text)
{
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::ConnectionRefusedError:
    case E::RemoteHostClosedError:
    case E::HostNotFoundError:
    case E::NetworkSessionFailedError:
    case E::TemporaryNetworkFailureError:
    case E::UnknownNetworkError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
        return {TransportFailure::Kind::connection, text};
    case E::SslHandshakeFailedError:
        return {TransportFailure::Kind::tls, text};
    case E::TimeoutError:
    case E::ProxyTimeoutError:
        return {TransportFailure::Kind::timeout, text};
    case E::TooManyRedirectsError:
    case E::InsecureRedirectError:
        return {TransportFailure::Kind::http, text};
    default:
        return {TransportFailure::Kind::other, text};
    }
}

void startupLog(const QString& line)
{
    StartupLog::write(line);
}

QString encodeQuery(const ApiService::QueryParams& params)
{
    QStringList pairs;
    for (const auto& [key, value] : params)
        pairs << QString::fromLatin1(QUrl::toPercentEncoding(key)) + '=' +
                     QString::fromLatin1(QUrl::toPercentEncoding(value));
    return pairs.join('&');
}

bool isSuccessStatus(int status)
{
    return status >= 200 && status <= 299;
}

Json valueOr(const Json& object, const char* key, Json fallback)
{
    const Json* value = JsonUtil::find(object, key);
    return value && !value->is_null() ? *value : fallback;
}

Json valueOrNull(const Json& object, const char* key)
{
    const Json* value = JsonUtil::find(object, key);
    return value ? *value : Json();
}

QString kindOfValue(const Json& value)
{
    return QString::fromLatin1(value.type_name());
}

std::optional<QUrl> pingUrl(const QString& hostText)
{
    const QString text = hostText.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    QString host = text;
    QString portText;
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
        host = text.section(':', 0, 0);
        portText = text.section(':', 1);
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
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

} // namespace

struct ApiService::Shared
{
    QString baseUrl;
    Async::Completer<> initCompleter;
};

ApiService::ApiService() : ApiService(Timings{}) {}

ApiService::ApiService(Timings timings) : _timings(timings), _shared(std::make_shared<Shared>())
{
    PlatformContext& context = PlatformContext::current();
    _factory = context.httpClientFactory ? context.httpClientFactory : std::make_shared<HttpClientFactory>();
    _client = _factory->createClient();
    _shared->baseUrl = serviceDomains().value(0) + adminPath;
    Async::fireAndForget(_initializeBaseUrl(_shared));
}

ApiService::~ApiService() = default;

QStringList ApiService::serviceDomains()
{
    const QStringList& configured = PlatformContext::current().serviceDomains;
    // A context assembled by hand (a tool, a test of another layer) may leave them out.
    return configured.size() == 3 ? configured : PlatformContext::configuredServiceDomains();
}

QString ApiService::baseUrl() const
{
    return _shared->baseUrl;
}

// ---- initialisation ----

QCoro::Task<void> ApiService::_initializeBaseUrl(std::shared_ptr<Shared> shared)
{
    try {
        DomainManager* manager = co_await DomainManager::getInstance();
        const QString domain = co_await manager->getCurrentDomain();
        shared->baseUrl = domain + adminPath;
        Console::log(tag, "Initialized with base URL: " + shared->baseUrl);
    } catch (const std::exception& error) {
        Console::log(tag, "Error initializing base URL: " + QString::fromUtf8(error.what()));
        shared->baseUrl = serviceDomains().value(0) + adminPath;
    }
    shared->initCompleter.complete();
}

QCoro::Task<void> ApiService::_ensureInitialized()
{
    if (_shared->initCompleter.isCompleted())
        co_return;
    std::shared_ptr<Shared> shared = _shared;
    const std::optional<Async::Done> done = co_await shared->initCompleter.wait(_timings.initWait);
    if (!done)
        Console::log(tag, "Init timeout, using default baseUrl");
}

// ---- domains ----

QString ApiService::_extractDomain(const QString& url)
{
    const QStringList domains = serviceDomains();
    for (const QString& domain : domains)
        if (url == domain || url.startsWith(domain + '/'))
            return domain;
    return domains.value(0);
}

QStringList ApiService::_domainsToTry() const
{
    const QString inUse = _extractDomain(_shared->baseUrl);
    QStringList order{inUse};
    for (const QString& domain : serviceDomains())
        if (domain != inUse)
            order << domain;
    return order;
}

QCoro::Task<void> ApiService::updateBaseUrl(QString domain)
{
    const QString next = domain + adminPath;
    if (next != _shared->baseUrl) {
        _shared->baseUrl = next;
        Console::log(tag, "Updated base URL to: " + next);
    }
    co_return;
}

QCoro::Task<void> ApiService::_adoptWorkingDomain(QString domain)
{
    co_await updateBaseUrl(domain);
    try {
        DomainManager* manager = co_await DomainManager::getInstance();
        co_await manager->setCurrentDomain(domain);
    } catch (const std::exception& error) {
        Console::log(tag, "Error saving domain to DomainManager: " + QString::fromUtf8(error.what()));
    }
}

// ---- headers ----

QString ApiService::_formatBearerToken(const QString& token)
{
    const QString trimmed = token.trimmed();
    if (trimmed.toLower().startsWith(QStringLiteral("bearer ")))
        return trimmed;
    return QStringLiteral("Bearer ") + trimmed;
}

QList<QPair<QByteArray, QByteArray>> ApiService::_getHeaders(const std::optional<QString>& token)
{
    QList<QPair<QByteArray, QByteArray>> headers{
        {"Content-Type", "application/json"}, {"Accept", "application/json"}, {"User-Agent", userAgent}};
    if (token) {
        const QByteArray bearer = _formatBearerToken(*token).toUtf8();
        headers.append({"X-Authorization", bearer});
        headers.append({"Authorization", bearer});
    }
    return headers;
}

// ---- one exchange ----

QCoro::Task<ApiService::RawAnswer> ApiService::_exchange(QNetworkAccessManager& client, QByteArray method, QUrl url,
                                                         QList<QPair<QByteArray, QByteArray>> headers,
                                                         std::optional<QByteArray> body, Millis bound)
{
    QNetworkRequest request = _factory->request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);

    QPointer<QNetworkReply> reply;
    if (method == "GET")
        reply = client.get(request);
    else if (method == "DELETE")
        reply = client.deleteResource(request);
    else
        reply = client.sendCustomRequest(request, method, body.value_or(QByteArray()));
    struct Release
    {
        QPointer<QNetworkReply>& reply;
        ~Release()
        {
            if (reply)
                reply->deleteLater();
        }
    } release{reply};

    const bool finished = co_await qCoro(reply.data()).waitForFinished(bound);
    if (!reply)
        throw TransportFailure(TransportFailure::Kind::other, QStringLiteral("HTTP client was closed"));
    if (!finished) {
        reply->abort();
        throw TransportFailure(TransportFailure::Kind::timeout,
                               QStringLiteral("No answer within %1 ms").arg(bound.count()));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw classify(reply->error(), reply->errorString());
    co_return RawAnswer{status.toInt(), reply->rawHeader("Content-Type"), reply->readAll()};
}

QCoro::Task<ApiService::RawAnswer> ApiService::_send(QString baseUrl, QString method, QString path,
                                                     std::optional<Json> body,
                                                     std::optional<QueryParams> queryParams,
                                                     std::optional<QString> token)
{
    QUrl url(baseUrl + path, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw TransportFailure(TransportFailure::Kind::format,
                               "Invalid URL " + baseUrl + path + ": " + url.errorString());
    if (queryParams)
        url.setQuery(encodeQuery(*queryParams), QUrl::StrictMode);

    const QString verb = method.toUpper();
    std::optional<QByteArray> payload;
    if (verb == QLatin1String("POST") || verb == QLatin1String("PUT")) {
        if (body)
            payload = JsonUtil::dumpBytes(*body);
    } else if (verb != QLatin1String("GET") && verb != QLatin1String("DELETE")) {
        throw TransportFailure(TransportFailure::Kind::other, "Unsupported HTTP method: " + method);
    }
    if (!_client)
        throw TransportFailure(TransportFailure::Kind::other, QStringLiteral("HTTP client is closed"));
    co_return co_await _exchange(*_client, verb.toLatin1(), url, _getHeaders(token), payload,
                                 _timings.requestTimeout);
}

// ---- request with fallback ----

QCoro::Task<Json> ApiService::_makeRequest(QString method, QString path, std::optional<Json> body,
                                           std::optional<QueryParams> queryParams, std::optional<QString> token)
{
    co_await _ensureInitialized();
    const QStringList domains = _domainsToTry();
    if (domains.size() > 1)
        startupLog("[ApiService] " + method + ' ' + path + " — will try " + domains.join(" -> ") + " in order");

    ApiException lastError(ApiException::Kind::request, QStringLiteral("Request failed: no domain reachable"));
    for (int i = 0; i < domains.size(); ++i) {
        const QString& domain = domains[i];
        RawAnswer answer;
        try {
            answer = co_await _send(domain + adminPath, method, path, body, queryParams, token);
        } catch (const TransportFailure& failure) {
            using K = TransportFailure::Kind;
            QString line;
            switch (failure.kind) {
            case K::connection:
                line = "[ApiService] " + domain + " unreachable (SocketException): " + failure.error;
                lastError = ApiException(ApiException::Kind::connection, "No internet connection: " + failure.error);
                break;
            case K::tls:
                line = "[ApiService] " + domain + " TLS handshake failed (possible GFW interference): " + failure.error;
                lastError = ApiException(ApiException::Kind::request, "Connection blocked: " + failure.error);
                break;
            case K::timeout:
                line = "[ApiService] " + domain + " timed out";
                lastError = ApiException(ApiException::Kind::timeout, QStringLiteral("Connection timeout: Server is unreachable"));
                break;
            case K::http:
                Console::print("HTTP exception: " + failure.error);
                throw ApiException(ApiException::Kind::http, "HTTP error occurred: " + failure.error);
            case K::format:
                Console::print("Format exception: " + failure.error);
                throw ApiException(ApiException::Kind::format, "Invalid response format: " + failure.error);
            case K::other:
                line = "[ApiService] " + domain + " request error: " + failure.error;
                lastError = ApiException(ApiException::Kind::request, "Request failed: " + failure.error);
                break;
            }
            Console::print(line);
            startupLog(line);
            continue;
        }
        if (i > 0) {
            Console::log(tag, domain + " reachable, adopting as active domain");
            startupLog("[ApiService] GFW FALLBACK: " + domain + " answered " + path + " — adopting as active domain");
            co_await _adoptWorkingDomain(domain);
        }
        co_return _handleResponse(answer);
    }
    startupLog("[ApiService] All domains unreachable for " + path + " (tried " + domains.join(", ") +
               "): " + lastError.message);
    throw lastError;
}

// ---- answer to result map ----

std::optional<QString> ApiService::_decodeBody(const QByteArray& body, const QByteArray& contentType)
{
    QByteArray charset;
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        if (parameter.toLower().startsWith("charset="))
            charset = parameter.mid(8).trimmed().toLower().replace('"', "").replace('\'', "");
    }
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1" || charset == "iso_8859-1" ||
        charset == "l1")
        return QString::fromLatin1(body);
    if (charset == "us-ascii" || charset == "ascii") {
        for (char c : body)
            if (static_cast<unsigned char>(c) > 0x7F)
                return std::nullopt;
        return QString::fromLatin1(body);
    }
    // UTF-8 when named, and when nothing (or something unknown) is named: JSON is UTF-8.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(body);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

Json ApiService::_handleResponse(const RawAnswer& answer)
{
    const int s = answer.status;
    try {
        Console::print(QStringLiteral("Response status: %1").arg(s));
        const std::optional<QString> decoded = _decodeBody(answer.body, answer.contentType);
        if (!decoded)
            throw std::runtime_error("The body is not valid text in its character set");
        const QString& body = *decoded;
        Console::print("Response body: " + SecretRedaction::loggableBody(body));

        if (s == 401) {
            Console::print(QStringLiteral("🔒 401 Unauthorized detected - Token expired"));
            if (onTokenExpired) {
                Console::print(QStringLiteral("Triggering auto-logout callback..."));
                onTokenExpired();
            }
        }

        if (body.isEmpty())
            return Json{{"success", false},
                        {"statusCode", s},
                        {"message", "Empty response body"},
                        {"message_zh", "服务器返回空响应"},
                        {"error", "Server returned empty response"}};

        Json document;
        try {
            document = Json::parse(JsonUtil::toStd(body));
        } catch (const Json::exception& error) {
            Console::print("JSON decode error: " + QString::fromUtf8(error.what()));
            const QString lower = body.toLower();
            if (lower.contains(QLatin1String("<!doctype")) || lower.contains(QLatin1String("<html")))
                return Json{{"success", false},
                            {"statusCode", s},
                            {"message", "Server returned an error page"},
                            {"message_zh", "服务器返回错误页面"},
                            {"error", JsonUtil::toStd(QStringLiteral("The API endpoint may not exist or the server "
                                                                     "encountered an error. Status: %1").arg(s))}};
            return Json{{"success", false},
                        {"statusCode", s},
                        {"message", "Invalid JSON response"},
                        {"message_zh", "无效的JSON响应"},
                        {"error", std::string("Failed to parse server response: ") + error.what()}};
        }

        // A list is a success only under a 2xx status: a list sent with an error status is
        // kept under "data" but must not read as a successful answer.
        if (document.is_array())
            return Json{{"success", isSuccessStatus(s)}, {"statusCode", s}, {"data", document}};

        if (!document.is_object()) {
            Console::print("Unexpected response format. Type: " + kindOfValue(document));
            return Json{{"success", false},
                        {"statusCode", s},
                        {"message", "Unexpected response format"},
                        {"error", "Response is not a JSON object or list"}};
        }

        if (isSuccessStatus(s)) {
            Json result{{"success", true}, {"statusCode", s}};
            for (auto it = document.begin(); it != document.end(); ++it)
                result[it.key()] = it.value();
            return result;
        }
        return Json{{"success", false},
                    {"statusCode", s},
                    {"message", valueOr(document, "message", "Request failed")},
                    {"message_zh", valueOrNull(document, "message_zh")},
                    {"error", valueOr(document, "error", "Unknown error")},
                    {"error_code", valueOrNull(document, "error_code")}};
    } catch (const std::exception& error) {
        Console::print("Response parsing error: " + QString::fromUtf8(error.what()));
        return Json{{"success", false},
                    {"statusCode", s},
                    {"message", "Invalid response format"},
                    {"message_zh", "无效的响应格式"},
                    {"error", error.what()}};
    } catch (...) {
        Console::print(QStringLiteral("Response parsing error: unknown error"));
        return Json{{"success", false},
                    {"statusCode", s},
                    {"message", "Invalid response format"},
                    {"message_zh", "无效的响应格式"},
                    {"error", "unknown error"}};
    }
}

// ---- direct request ----

QCoro::Task<Json> ApiService::_makeDirectRequest(QString path, Json body)
{
    const QString url = serviceDomains().value(0) + adminPath + path;
    auto failure = [](const QString& error) {
        Console::log(tag, "Direct request error: " + error);
        return Json{{"success", false},
                    {"message", JsonUtil::toStd("Direct connection failed: " + error)},
                    {"message_zh", JsonUtil::toStd("直连失败: " + error)},
                    {"error", JsonUtil::toStd(error)}};
    };
    Console::log(tag, "Direct request (no VPN): POST " + url);
    RawAnswer answer;
    try {
        const QUrl parsed(url, QUrl::StrictMode);
        if (!parsed.isValid() || parsed.host().isEmpty())
            co_return failure("Invalid URL " + url);
        if (!_client)
            co_return failure(QStringLiteral("HTTP client is closed"));
        answer = co_await _exchange(*_client, "POST", parsed, _getHeaders(), JsonUtil::dumpBytes(body),
                                    _timings.requestTimeout);
    } catch (const TransportFailure& error) {
        co_return failure(error.error);
    } catch (const std::exception& error) {
        co_return failure(QString::fromUtf8(error.what()));
    }
    const int s = answer.status;
    Console::log(tag, QStringLiteral("Direct response: %1").arg(s));

    std::optional<Json> document;
    if (const std::optional<QString> text = _decodeBody(answer.body, answer.contentType))
        document = JsonUtil::parse(JsonUtil::toStd(*text));
    const bool isObject = document && document->is_object();

    if (s == 200 || s == 201) {
        if (!isObject)
            co_return failure(QStringLiteral("The answer is not a JSON object"));
        co_return *document;
    }
    if (s == 401) {
        if (onTokenExpired) {
            try {
                onTokenExpired();
            } catch (const std::exception& error) {
                co_return failure(QString::fromUtf8(error.what()));
            }
        }
        if (isObject)
            co_return Json{{"success", false},
                           {"message", valueOr(*document, "message", "Unauthorized")},
                           {"message_zh", valueOrNull(*document, "message_zh")},
                           {"statusCode", 401}};
        co_return Json{{"success", false},
                       {"message", "Unauthorized"},
                       {"message_zh", "未授权，请重新登录"},
                       {"statusCode", 401}};
    }
    const std::string failed = JsonUtil::toStd(QStringLiteral("Request failed with status %1").arg(s));
    if (isObject)
        co_return Json{{"success", false},
                       {"message", valueOr(*document, "message", failed)},
                       {"message_zh", valueOrNull(*document, "message_zh")},
                       {"statusCode", s},
                       {"error_code", valueOrNull(*document, "error_code")}};
    co_return Json{{"success", false},
                   {"message", failed},
                   {"message_zh", JsonUtil::toStd(QStringLiteral("请求失败，状态码: %1").arg(s))},
                   {"statusCode", s}};
}

QCoro::Task<Json> ApiService::_devicePayload()
{
    try {
        const DeviceFingerprint::DeviceInfo info = co_await DeviceFingerprint::collect();
        co_return info.toAuthPayload();
    } catch (const std::exception& error) {
        Console::log(tag, "Device fingerprint collection failed: " + QString::fromUtf8(error.what()));
    }
    co_return Json::object();
}

void ApiService::dispose()
{
    _client.reset();
}

// ---- endpoints ----

namespace {
Json text(const QString& value)
{
    return Json(JsonUtil::toStd(value));
}
} // namespace

QCoro::Task<Json> ApiService::getNews(QString languageCode, std::optional<QString> token)
{
    return _makeRequest("GET", "/api/news", std::nullopt,
                                    QueryParams{{"page", "1"}, {"per_page", "10"}, {"lang", languageCode}}, token);
}

QCoro::Task<Json> ApiService::getServers(QString token)
{
    return _makeRequest("GET", "/api/servers", std::nullopt, std::nullopt, token);
}

QCoro::Task<Json> ApiService::login(QString email, QString password)
{
    Json body{{"email", text(email)}, {"password", text(password)}};
    body.update(co_await _devicePayload());
    co_return co_await _makeRequest("POST", "/api/login", body);
}

QCoro::Task<Json> ApiService::loginDirect(QString email, QString password)
{
    Console::log(tag, QStringLiteral("Attempting login via direct connection..."));
    Json body{{"email", text(email)}, {"password", text(password)}};
    body.update(co_await _devicePayload());
    co_return co_await _makeDirectRequest("/api/login", body);
}

QCoro::Task<Json> ApiService::registerUser(QString name, QString email, QString password)
{
    Json body{{"name", text(name)}, {"email", text(email)}, {"password", text(password)}};
    body.update(co_await _devicePayload());
    co_return co_await _makeRequest("POST", "/api/register", body);
}

QCoro::Task<Json> ApiService::registerDirect(QString name, QString email, QString password)
{
    Console::log(tag, QStringLiteral("Attempting registration via direct connection..."));
    Json body{{"name", text(name)}, {"email", text(email)}, {"password", text(password)}};
    body.update(co_await _devicePayload());
    co_return co_await _makeDirectRequest("/api/register", body);
}

QCoro::Task<Json> ApiService::forgotPassword(QString email)
{
    return _makeRequest("POST", "/user_api/forgot-password", Json{{"email", text(email)}});
}

QCoro::Task<Json> ApiService::logout(QString token)
{
    return _makeRequest("POST", "/api/logout", std::nullopt, std::nullopt, token);
}

QCoro::Task<Json> ApiService::changePassword(QString token, QString currentPassword, QString newPassword)
{
    return _makeRequest(
        "POST", "/user/change-password",
        Json{{"current_password", text(currentPassword)}, {"new_password", text(newPassword)}}, std::nullopt, token);
}

QCoro::Task<Json> ApiService::getUserProfile(QString token)
{
    return _makeRequest("GET", "/api/user/profile", std::nullopt, std::nullopt, token);
}

QCoro::Task<Json> ApiService::getSubscriptionStatus(QString token)
{
    return _makeRequest("GET", "/api/user/subscription", std::nullopt, std::nullopt, token);
}

QCoro::Task<Json> ApiService::getSubscriptionPlans(std::optional<QString> languageCode, std::optional<QString> token)
{
    std::optional<QueryParams> query;
    if (languageCode)
        query = QueryParams{{"lang", *languageCode}};
    Json result = co_await _makeRequest("GET", "/api/subscription/plans", std::nullopt, query, token);
    const Json* success = JsonUtil::find(result, "success");
    const Json* data = JsonUtil::find(result, "data");
    if (success && success->is_boolean() && success->get<bool>() && data)
        co_return Json{{"success", true}, {"data", *data}};
    co_return result;
}

QCoro::Task<Json> ApiService::getUserDevices(QString token)
{
    return _makeRequest("GET", "/api/user/devices", std::nullopt, std::nullopt, token);
}

QCoro::Task<Json> ApiService::removeDevice(QString token, QString deviceId)
{
    return _makeRequest("POST", "/api/user/devices/remove", Json{{"device_id", text(deviceId)}},
                                    std::nullopt, token);
}

QCoro::Task<Json> ApiService::getTime(QString token, QString userId)
{
    return _makeRequest("GET", "/api/user/get_time", std::nullopt, QueryParams{{"user_id", userId}},
                                    token);
}

QCoro::Task<Json> ApiService::syncTime(QString token, qint64 dailyTimeUsed, qint64 freeTimeRemaining,
                                       qint64 monthlyDataUsed, QString userId)
{
    const Json body{{"user_id", text(userId)},
                    {"free_time_remaining", freeTimeRemaining},
                    {"daily_time_used", dailyTimeUsed},
                    {"monthly_data_used", monthlyDataUsed},
                    {"last_sync", text(Clock::current().now().toLocal().toIsoString())}};
    return _makeRequest("POST", "/api/user/sync_time", body, std::nullopt, token);
}

QCoro::Task<Json> ApiService::updateUsage(QString token, qint64 bytesUsed, bool isHighSpeed, qint64 userId,
                                          std::optional<QString> reportId)
{
    try {
        co_await _ensureInitialized();
        const QUrl url(_shared->baseUrl + "/user_group_api/update_usage", QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            throw std::runtime_error("Invalid URL " + _shared->baseUrl.toStdString());
        if (!_client)
            throw std::runtime_error("HTTP client is closed");
        const QByteArray bearer = _formatBearerToken(token).toUtf8();
        QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/x-www-form-urlencoded"},
                                                     {"Accept", "application/json"},
                                                     {"User-Agent", userAgent},
                                                     {"Authorization", bearer},
                                                     {"X-Authorization", bearer}};
        if (reportId)
            headers.append({"Idempotency-Key", reportId->toLatin1()});
        const QByteArray form = "user_id=" + QByteArray::number(userId) + "&bytes_used=" +
                                QByteArray::number(bytesUsed) + "&time_used_seconds=0&is_high_speed=" +
                                (isHighSpeed ? "1" : "0");
        const RawAnswer answer = co_await _exchange(*_client, "POST", url, headers, form, _timings.usageTimeout);
        const QString body = _decodeBody(answer.body, answer.contentType).value_or(QString::fromLatin1(answer.body));
        Console::log(tag, QStringLiteral("updateUsage response: %1 ").arg(answer.status) +
                              SecretRedaction::loggableBody(body));
        co_return _handleResponse(answer);
    } catch (const TransportFailure& failure) {
        Console::log(tag, "updateUsage error: " + failure.error);
        co_return Json{{"success", false}, {"message", text(failure.error)}};
    } catch (const std::exception& error) {
        Console::log(tag, "updateUsage error: " + QString::fromUtf8(error.what()));
        co_return Json{{"success", false}, {"message", error.what()}};
    }
}

QCoro::Task<Json> ApiService::recordConnect(QString token, QString serverId, QString deviceId)
{
    return _makeRequest("POST", "/api/connection/connect",
                                    Json{{"server_id", text(serverId)}, {"device_id", text(deviceId)}},
                                    std::nullopt, token);
}

QCoro::Task<Json> ApiService::recordDisconnect(QString token, QString serverId, std::optional<QString> connectionId)
{
    Json body{{"server_id", text(serverId)}};
    if (connectionId)
        body["connection_id"] = text(*connectionId);
    return _makeRequest("POST", "/api/connection/disconnect", body, std::nullopt, token);
}

QCoro::Task<Json> ApiService::sendHeartbeat(QString token, std::optional<QString> connectionId,
                                            std::optional<QString> serverId)
{
    Json body = Json::object();
    if (connectionId)
        body["connection_id"] = text(*connectionId);
    if (serverId)
        body["server_id"] = text(*serverId);
    return _makeRequest("POST", "/api/connection/heartbeat", body, std::nullopt, token);
}

QCoro::Task<Json> ApiService::checkDeviceLimit(QString token, QString deviceId)
{
    QString path = QStringLiteral("/user_api/device_limit");
    if (!deviceId.isEmpty())
        path += "?device_id=" + QString::fromLatin1(QUrl::toPercentEncoding(deviceId));
    return _makeRequest("GET", path, std::nullopt, std::nullopt, token);
}

QCoro::Task<int> ApiService::pingServer(QString host)
{
    constexpr int unreachable = 9999;
    const std::optional<QUrl> url = pingUrl(host);
    if (!url) {
        Console::print("Error pinging server " + host + ": not a valid host");
        co_return unreachable;
    }
    try {
        QElapsedTimer stopwatch;
        stopwatch.start();
        std::unique_ptr<QNetworkAccessManager> client = _factory->createClient();
        const RawAnswer answer = co_await _exchange(*client, "GET", *url, _getHeaders(), std::nullopt,
                                                    _timings.pingTimeout);
        if (answer.status != 200)
            co_return unreachable;
        co_return int(stopwatch.elapsed());
    } catch (const TransportFailure& failure) {
        Console::print("Error pinging server " + host + ": " + failure.error);
    } catch (const std::exception& error) {
        Console::print("Error pinging server " + host + ": " + QString::fromUtf8(error.what()));
    }
    co_return unreachable;
}

QCoro::Task<Json> ApiService::uploadLog(QString filePath, std::optional<QString> token)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString error = "Cannot open " + filePath + ": " + file.errorString();
        Console::print("Log upload error: " + error);
        throw ApiException(ApiException::Kind::request, "Upload failed: " + error);
    }
    const QByteArray content = file.readAll();
    QString fileName = filePath.section('\\', -1).section('/', -1);
    fileName.replace('"', '_').replace('\r', '_').replace('\n', '_');

    const QUrl url(serviceDomains().value(0) + "/upload/", QUrl::StrictMode);
    QNetworkRequest request = _factory->request(url);
    if (token) {
        const QByteArray bearer = _formatBearerToken(*token).toUtf8();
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
    multipart->setParent(reply);

    // The answer's status and headers must arrive within the bound; its body may take longer.
    Async::Completer<> headersIn;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, [headersIn]() mutable { headersIn.complete(); });
    QObject::connect(reply, &QNetworkReply::finished, [headersIn]() mutable { headersIn.complete(); });
    const bool inTime = (co_await headersIn.wait(_timings.uploadTimeout)).has_value();
    if (!inTime) {
        reply->abort();
        reply->deleteLater();
        Console::print("Timeout exception: no answer within " + QString::number(_timings.uploadTimeout.count()) + " ms");
        throw ApiException(ApiException::Kind::timeout, QStringLiteral("Connection timeout: Server is unreachable"));
    }
    co_await qCoro(reply.data()).waitForFinished();
    if (!reply) {
        Console::print(QStringLiteral("Log upload error: the request was closed"));
        throw ApiException(ApiException::Kind::request, QStringLiteral("Upload failed: the request was closed"));
    }
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        const TransportFailure failure = classify(reply->error(), reply->errorString());
        switch (failure.kind) {
        case TransportFailure::Kind::connection:
            Console::print("Socket exception: " + failure.error);
            throw ApiException(ApiException::Kind::connection, "No internet connection: " + failure.error);
        case TransportFailure::Kind::http:
            Console::print("HTTP exception: " + failure.error);
            throw ApiException(ApiException::Kind::http, "HTTP error occurred: " + failure.error);
        case TransportFailure::Kind::timeout:
            Console::print("Timeout exception: " + failure.error);
            throw ApiException(ApiException::Kind::timeout, QStringLiteral("Connection timeout: Server is unreachable"));
        default:
            Console::print("Log upload error: " + failure.error);
            throw ApiException(ApiException::Kind::request, "Upload failed: " + failure.error);
        }
    }
    co_return _handleResponse(RawAnswer{status.toInt(), reply->rawHeader("Content-Type"), reply->readAll()});
}

QCoro::Task<Json> ApiService::getAvailableVouchers(QString token)
{
    return _makeRequest("GET", "/voucher_api/available", std::nullopt, std::nullopt, token);
}

QCoro::Task<Json> ApiService::getFAQs(QString languageCode)
{
    return _makeRequest("GET", "/faq_api/list", std::nullopt, QueryParams{{"lang", languageCode}});
}
