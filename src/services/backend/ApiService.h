#pragma once

#include "base/Async.h"
#include "base/Json.h"
#include "base/Timings.h"
#include "services/backend/ApiAnswerDecoder.h"
#include "services/backend/ApiDomainFallback.h"
#include "services/backend/ApiException.h"
#include "services/backend/ApiTransport.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// The client of the service's REST backend. A call goes to the domain in use and, when that
// domain cannot be reached, to the other two service domains in turn; a domain that answers
// instead is adopted (and remembered through DomainManager). Every HTTP answer comes back as
// a result map: an ordered JSON object whose "success" and "statusCode" come first.
//
// Each owner builds its own instance; an instance has its own HTTP client. The instance must
// outlive the calls its owner awaits on it. The wire (ApiTransport), the answers
// (ApiAnswerDecoder) and the domains (ApiDomainFallback) each live in a class of their own;
// the members below keep the names the rest of the client knows and forward to them.
class ApiService
{
public:
    struct Timings
    {
        Millis requestTimeout{8000}; // one exchange with one domain, and the direct requests
        Millis initWait{3000};       // how long a call waits for the base-URL initialisation
        Millis usageTimeout{30000};
        Millis pingTimeout{5000};
        Millis uploadTimeout{8000}; // until the upload's answer headers have arrived
    };

    using QueryParams = ApiTransport::QueryParams;
    using RawAnswer = ApiTransport::RawAnswer;

    static constexpr const char* adminPath = ApiDomainFallback::adminPath;
    static constexpr const char* userAgent = ApiTransport::userAgent;

    ApiService();
    explicit ApiService(Timings timings);
    ~ApiService();
    ApiService(const ApiService&) = delete;
    ApiService& operator=(const ApiService&) = delete;

    // The three service domains of the installed platform context, in trial order.
    static QStringList serviceDomains();

    QString baseUrl() const;
    const Timings& timings() const { return _timings; }

    // Called on every 401 answer this instance receives (before the answer is looked at).
    std::function<void()> onTokenExpired;

    // ---- endpoints ----
    QCoro::Task<Json> getNews(QString languageCode, std::optional<QString> token = std::nullopt);
    QCoro::Task<Json> getServers(QString token);
    QCoro::Task<Json> login(QString email, QString password);
    QCoro::Task<Json> loginDirect(QString email, QString password);
    // The registration ("register" is a C++ keyword).
    QCoro::Task<Json> registerUser(QString name, QString email, QString password);
    QCoro::Task<Json> registerDirect(QString name, QString email, QString password);
    QCoro::Task<Json> forgotPassword(QString email);
    QCoro::Task<Json> logout(QString token);
    QCoro::Task<Json> changePassword(QString token, QString currentPassword, QString newPassword);
    QCoro::Task<Json> getUserProfile(QString token);
    QCoro::Task<Json> getSubscriptionStatus(QString token);
    QCoro::Task<Json> getSubscriptionPlans(std::optional<QString> languageCode = std::nullopt,
                                           std::optional<QString> token = std::nullopt);
    QCoro::Task<Json> getUserDevices(QString token);
    QCoro::Task<Json> removeDevice(QString token, QString deviceId);
    QCoro::Task<Json> getTime(QString token, QString userId);
    QCoro::Task<Json> syncTime(QString token, qint64 dailyTimeUsed, qint64 freeTimeRemaining,
                               qint64 monthlyDataUsed, QString userId);
    // Never raises: any failure answers {"success": false, "message": <why>}.
    // A report id goes out as "Idempotency-Key", so a backend can drop a repeat it has counted.
    QCoro::Task<Json> updateUsage(QString token, qint64 bytesUsed, bool isHighSpeed, qint64 userId,
                                  std::optional<QString> reportId = std::nullopt);
    QCoro::Task<Json> recordConnect(QString token, QString serverId, QString deviceId);
    QCoro::Task<Json> recordDisconnect(QString token, QString serverId, std::optional<QString> connectionId);
    QCoro::Task<Json> sendHeartbeat(QString token, std::optional<QString> connectionId,
                                    std::optional<QString> serverId);
    QCoro::Task<Json> checkDeviceLimit(QString token, QString deviceId);
    // Milliseconds until "http://<host>/ping" answered 200; 9999 otherwise. host is a host
    // name or address, optionally with ":port"; anything else answers 9999 unsent.
    QCoro::Task<int> pingServer(QString host);
    // Raises ApiException with the upload's own texts.
    QCoro::Task<Json> uploadLog(QString filePath, std::optional<QString> token = std::nullopt);
    QCoro::Task<Json> getAvailableVouchers(QString token);
    QCoro::Task<Json> getFAQs(QString languageCode);

    // The account tier's requests: the raw answer of the first domain that answers, each
    // exchange bounded by `bound`. Raise ApiException when no domain answered.
    static constexpr const char* userGroupCheckPath = "/api/user_groups/check";
    static constexpr const char* usageStatsPath = "/user/usage_stats";
    static constexpr const char* dailyCheckinPath = "/api/user/checkin";
    QCoro::Task<RawAnswer> checkUserGroup(QString token, Millis bound);
    // Sent without "X-Authorization": the usage endpoint is served apart from the others.
    QCoro::Task<RawAnswer> getUsageStats(QString token, Millis bound);
    QCoro::Task<RawAnswer> dailyCheckin(QString token, Json body, Millis bound);

    // ---- core ----
    QCoro::Task<Json> _makeRequest(QString method, QString path, std::optional<Json> body = std::nullopt,
                                   std::optional<QueryParams> queryParams = std::nullopt,
                                   std::optional<QString> token = std::nullopt);
    QCoro::Task<Json> _makeDirectRequest(QString path, Json body);
    QCoro::Task<Json> _devicePayload();

    Json _handleResponse(const RawAnswer& answer);

    QCoro::Task<RawAnswer> _send(QString baseUrl, QString method, QString path, std::optional<Json> body,
                                 std::optional<QueryParams> queryParams, std::optional<QString> token);
    static QList<QPair<QByteArray, QByteArray>> _getHeaders(const std::optional<QString>& token = std::nullopt);
    static QString _formatBearerToken(const QString& token);
    QStringList _domainsToTry() const;
    static QString _extractDomain(const QString& url);
    QCoro::Task<void> _ensureInitialized();
    QCoro::Task<void> _adoptWorkingDomain(QString domain);
    QCoro::Task<void> updateBaseUrl(QString domain);
    void dispose();

    // The text of a body decoded by its Content-Type's charset (UTF-8 when none is named);
    // nothing when the bytes are invalid in that charset.
    static std::optional<QString> decodeBody(const QByteArray& body, const QByteArray& contentType);

private:
    QCoro::Task<RawAnswer> _makeRawRequest(QByteArray method, QString path, std::optional<QByteArray> body,
                                           ApiTransport::Headers headers, Millis bound);
    static ApiTransport::Headers _tierHeaders(const QString& token, bool withXAuthorization);

    Timings _timings;
    ApiTransport _transport;
    ApiDomainFallback _fallback;
};
