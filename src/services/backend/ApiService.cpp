/*
 * Turns each backend operation into a path, a JSON body, query parameters and a token, and returns
 * the answer as a result map. Most endpoints go through _makeRequest, which lets the domain
 * fallback choose the domain, the transport send, and the decoder build the map. The direct login
 * and registration, the usage report, the log upload and the ping bypass the fallback, while the
 * account tier's requests use it but return the raw answer. Transport, base URL and onTokenExpired
 * are shared by the calls of one instance, so it must stay alive until they finish.
 */
#include "services/backend/ApiService.h"

#include "base/Clock.h"
#include "base/Console.h"
#include "base/DateTime.h"
#include "services/backend/ApiTransportFailure.h"
#include "services/backend/DeviceFingerprint.h"

#include <QUrl>

namespace {
const QString tag = QStringLiteral("ApiService");
} // namespace

ApiService::ApiService() : ApiService(Timings{}) {}

// Building _fallback starts the base-URL lookup, so a request made right after construction may
// wait up to initWait before it is sent.
ApiService::ApiService(Timings timings)
    : _timings(timings), _transport(timings.requestTimeout), _fallback(timings.initWait)
{
}

ApiService::~ApiService() = default;

QStringList ApiService::serviceDomains()
{
    return ApiDomainFallback::serviceDomains();
}

QString ApiService::baseUrl() const
{
    return _fallback.baseUrl();
}

// ---- domains ----

QCoro::Task<void> ApiService::_ensureInitialized()
{
    return _fallback.ensureInitialized();
}

QString ApiService::_extractDomain(const QString& url)
{
    return ApiDomainFallback::extractDomain(url);
}

QStringList ApiService::_domainsToTry() const
{
    return _fallback.domainsToTry();
}

QCoro::Task<void> ApiService::updateBaseUrl(QString domain)
{
    return _fallback.updateBaseUrl(std::move(domain));
}

QCoro::Task<void> ApiService::_adoptWorkingDomain(QString domain)
{
    return _fallback.adoptWorkingDomain(std::move(domain));
}

// ---- transport ----

QString ApiService::_formatBearerToken(const QString& token)
{
    return ApiTransport::formatBearerToken(token);
}

QList<QPair<QByteArray, QByteArray>> ApiService::_getHeaders(const std::optional<QString>& token)
{
    return ApiTransport::headers(token);
}

QCoro::Task<ApiService::RawAnswer> ApiService::_send(QString baseUrl, QString method, QString path,
                                                     std::optional<Json> body,
                                                     std::optional<QueryParams> queryParams,
                                                     std::optional<QString> token)
{
    return _transport.send(std::move(baseUrl), std::move(method), std::move(path), std::move(body),
                           std::move(queryParams), std::move(token));
}

void ApiService::dispose()
{
    _transport.close();
}

// ---- answers ----

std::optional<QString> ApiService::decodeBody(const QByteArray& body, const QByteArray& contentType)
{
    return ApiAnswerDecoder::decodeBody(body, contentType);
}

Json ApiService::_handleResponse(const RawAnswer& answer)
{
    // The callback is read when the answer is handled, not when the request is sent, so one
    // assigned in between is the one used.
    return ApiAnswerDecoder::resultMap(answer, onTokenExpired);
}

// ---- requests ----

QCoro::Task<Json> ApiService::_makeRequest(QString method, QString path, std::optional<Json> body,
                                           std::optional<QueryParams> queryParams, std::optional<QString> token)
{
    // Named before the await: GCC 12 miscompiles a lambda temporary passed to a coroutine
    // inside a co_await expression (the strings it captured end up released twice).
    ApiDomainFallback::Send send = [=, this](QString baseUrl) {
        // The fallback may call this once per domain, so the captured arguments are copied into
        // each attempt; only baseUrl, new each time, is moved.
        return _send(std::move(baseUrl), method, path, body, queryParams, token);
    };
    // The method and path given here only feed the fallback's log lines; the lambda sends its own
    // copies. An ApiException is not caught and reaches the endpoint's caller, whereas an HTTP
    // error status comes back as a map.
    const RawAnswer answer = co_await _fallback.firstAnswer(method, path, std::move(send));
    co_return _handleResponse(answer);
}

QCoro::Task<Json> ApiService::_makeDirectRequest(QString path, Json body)
{
    // Uses the first service domain even when another has been adopted, and neither waits for the
    // initialisation nor tries a second domain. Failures come back as a map, unlike in
    // _makeRequest, which lets ApiException through.
    const QString url = serviceDomains().value(0) + adminPath + path;
    Console::log(tag, "Direct request (no VPN): POST " + url);
    RawAnswer answer;
    try {
        const QUrl parsed(url, QUrl::StrictMode);
        // The host needs its own check because a relative URL can be valid: with an empty domain
        // the string would start at the admin path and parse without a host.
        if (!parsed.isValid() || parsed.host().isEmpty())
            co_return ApiAnswerDecoder::directFailure("Invalid URL " + url);
        answer = co_await _transport.postJson(parsed, JsonUtil::dumpBytes(body), _timings.requestTimeout);
    } catch (const ApiTransportFailure& error) {
        co_return ApiAnswerDecoder::directFailure(error.error);
    } catch (const std::exception& error) {
        co_return ApiAnswerDecoder::directFailure(QString::fromUtf8(error.what()));
    }
    Console::log(tag, QStringLiteral("Direct response: %1").arg(answer.status));
    co_return ApiAnswerDecoder::directResultMap(answer, onTokenExpired);
}

// The answer skips ApiAnswerDecoder, so a 401 here does not call onTokenExpired; the caller has to
// look at the status itself. As the body is optional bytes rather than Json, the caller serialises
// it and supplies the Content-Type.
QCoro::Task<ApiService::RawAnswer> ApiService::_makeRawRequest(QByteArray method, QString path,
                                                              std::optional<QByteArray> body,
                                                              ApiTransport::Headers headers, Millis bound)
{
    // Named before the await, as in _makeRequest.
    ApiDomainFallback::Send send = [=, this](QString baseUrl) {
        return _transport.sendRaw(std::move(baseUrl), method, path, body, headers, bound);
    };
    co_return co_await _fallback.firstAnswer(QString::fromLatin1(method), path, std::move(send));
}

ApiTransport::Headers ApiService::_tierHeaders(const QString& token, bool withXAuthorization)
{
    // One formatted value serves both headers, so Authorization and X-Authorization cannot differ
    // within a request.
    const QByteArray bearer = _formatBearerToken(token).toUtf8();
    ApiTransport::Headers headers{{"Authorization", bearer}};
    if (withXAuthorization)
        headers.append(qMakePair(QByteArray("X-Authorization"), bearer));
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return headers;
}

QCoro::Task<ApiService::RawAnswer> ApiService::checkUserGroup(QString token, Millis bound)
{
    return _makeRawRequest("GET", userGroupCheckPath, std::nullopt, _tierHeaders(token, true), bound);
}

QCoro::Task<ApiService::RawAnswer> ApiService::getUsageStats(QString token, Millis bound)
{
    return _makeRawRequest("GET", usageStatsPath, std::nullopt, _tierHeaders(token, false), bound);
}

QCoro::Task<ApiService::RawAnswer> ApiService::dailyCheckin(QString token, Json body, Millis bound)
{
    return _makeRawRequest("POST", dailyCheckinPath, JsonUtil::dumpBytes(body), _tierHeaders(token, true), bound);
}

QCoro::Task<Json> ApiService::_devicePayload()
{
    try {
        const DeviceFingerprint::DeviceInfo info = co_await DeviceFingerprint::collect();
        co_return info.toAuthPayload();
    } catch (const std::exception& error) {
        Console::log(tag, "Device fingerprint collection failed: " + QString::fromUtf8(error.what()));
    }
    // An empty object rather than an error: merging it adds nothing, so a login or registration
    // still goes out with just the fields the user entered.
    co_return Json::object();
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
    // Not a coroutine itself: it returns the task of _makeRequest, whose by-value parameters hold
    // their own copies, so the arguments here may end with this call. The other endpoints that
    // return a task directly rely on the same thing. The page is fixed: the first one, with ten
    // entries.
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
    // The update overwrites equal keys, so a device field named "email" or "password" would
    // replace the credential. The same holds for the other three methods that merge the device
    // payload.
    body.update(co_await _devicePayload());
    co_return co_await _makeRequest("POST", "/api/login", body);
}

QCoro::Task<Json> ApiService::loginDirect(QString email, QString password)
{
    Console::log(tag, QStringLiteral("Attempting login via direct connection..."));
    Json body{{"email", text(email)}, {"password", text(password)}};
    body.update(co_await _devicePayload());
    // The body is the same as in login, but only one domain is tried and a transport failure is
    // returned as a map, so callers check the map instead of catching ApiException.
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
    // The Json initialiser becomes an object because its elements are all pairs starting with a
    // string: this gives {"email": ...}, not a nested array.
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
    // Stays empty without a language code, so no "lang" parameter is sent at all, rather than an
    // empty one.
    std::optional<QueryParams> query;
    if (languageCode)
        query = QueryParams{{"lang", *languageCode}};
    Json result = co_await _makeRequest("GET", "/api/subscription/plans", std::nullopt, query, token);
    const Json* success = JsonUtil::find(result, "success");
    const Json* data = JsonUtil::find(result, "data");
    // The type is tested before get<bool>, which throws on a value that is not a boolean. A
    // success is cut down to two keys: {"success": true, "statusCode": 200, "data": [...]} becomes
    // {"success": true, "data": [...]}. Everything else, including a success without "data", is
    // returned whole, so statusCode is not present in every result.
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

// The three counters share one type and daily use comes before free time here, the reverse of the
// body below, so swapped arguments would compile unnoticed. The last_sync value is the local time
// at the moment of the call.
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
        // Needed before baseUrl() is read below, since this request does not pass through
        // firstAnswer, which otherwise does the waiting. It goes to the domain in use only, with
        // no second attempt elsewhere.
        co_await _ensureInitialized();
        // Numbers and fixed names need no percent-encoding. User 7 with 1024 high-speed bytes
        // gives "user_id=7&bytes_used=1024&time_used_seconds=0&is_high_speed=1"; the seconds are 0
        // in every report.
        const QByteArray form = "user_id=" + QByteArray::number(userId) + "&bytes_used=" +
                                QByteArray::number(bytesUsed) + "&time_used_seconds=0&is_high_speed=" +
                                (isHighSpeed ? "1" : "0");
        const QUrl url(baseUrl() + "/user_group_api/update_usage", QUrl::StrictMode);
        const RawAnswer answer = co_await _transport.postForm(url, form, token, _timings.usageTimeout, reportId);
        // Read once: the logged body and the result map come from the same parse.
        ApiAnswerDecoder::Reading reading = ApiAnswerDecoder::read(answer);
        // Must come before the next statement, which moves the reading and its loggable body away.
        Console::log(tag, QStringLiteral("updateUsage response: %1 ").arg(answer.status) + reading.loggableBody);
        co_return ApiAnswerDecoder::resultMap(std::move(reading), onTokenExpired);
    } catch (const ApiTransportFailure& failure) {
        Console::log(tag, "updateUsage error: " + failure.error);
        // This map and the one below have no "statusCode", as no answer was decoded; callers
        // should test "success" first.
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
    // An absent id leaves the key out, while an empty string that is present is still sent as "".
    if (connectionId)
        body["connection_id"] = text(*connectionId);
    return _makeRequest("POST", "/api/connection/disconnect", body, std::nullopt, token);
}

QCoro::Task<Json> ApiService::sendHeartbeat(QString token, std::optional<QString> connectionId,
                                            std::optional<QString> serverId)
{
    // Starts as an explicit object so that a heartbeat without either id is sent as {}; a
    // default-constructed Json would serialise as null.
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
    // The query is joined to the path by hand, so the id is encoded first: "a b&c" becomes
    // "a%20b%26c", whereas a bare "&" would begin another parameter. The encoded bytes are plain
    // ASCII, so fromLatin1 loses nothing. An empty id sends the path alone.
    if (!deviceId.isEmpty())
        path += "?device_id=" + QString::fromLatin1(QUrl::toPercentEncoding(deviceId));
    return _makeRequest("GET", path, std::nullopt, std::nullopt, token);
}

QCoro::Task<int> ApiService::pingServer(QString host)
{
    // The host comes from the caller, so neither the base URL nor the domain fallback plays a
    // part, and the ping has a timeout of its own.
    return _transport.ping(std::move(host), _timings.pingTimeout);
}

QCoro::Task<Json> ApiService::uploadLog(QString filePath, std::optional<QString> token)
{
    // The upload path hangs directly off the first service domain, without adminPath, and stays
    // there even when another domain has been adopted. An exception from the transfer passes to
    // the caller, while an answer goes through _handleResponse, so a 401 still calls
    // onTokenExpired.
    const QUrl url(serviceDomains().value(0) + "/upload/", QUrl::StrictMode);
    co_return _handleResponse(co_await _transport.upload(url, filePath, token, _timings.uploadTimeout));
}

QCoro::Task<Json> ApiService::getAvailableVouchers(QString token)
{
    return _makeRequest("GET", "/voucher_api/available", std::nullopt, std::nullopt, token);
}

QCoro::Task<Json> ApiService::getFAQs(QString languageCode)
{
    // No token is passed, so the list can be fetched before anyone has logged in.
    return _makeRequest("GET", "/faq_api/list", std::nullopt, QueryParams{{"lang", languageCode}});
}
