#pragma once

#include "base/Timings.h"
#include "models/CheckinResponse.h"
#include "models/UsageStatsResponse.h"
#include "models/UserGroupResponse.h"

#include <QCoroTask>
#include <QJSValue>
#include <QObject>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

class ApiService;
class QTimer;
class UserService;
struct User;

// The account's tier: asks the backend for the user group and the usage statistics, runs the
// daily check-in and answers the tier questions and the time left today. Every answer is
// handed to the account store (UserService), which merges it into the current user; the tier
// questions are answered from that user.
//
// Its requests go through the backend client, which tries the three service domains in turn as
// for every other backend call. The session token is given by the C++ side (setAuthToken) and
// is not visible to QML.
class UserGroupProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)
    Q_PROPERTY(QVariant userGroupResponse READ userGroupResponseValue NOTIFY changed)
    Q_PROPERTY(QVariant usageStats READ usageStatsValue NOTIFY changed)
    Q_PROPERTY(QVariant currentUser READ currentUserValue NOTIFY changed)
    Q_PROPERTY(bool isFreeUser READ isFreeUser NOTIFY changed)
    Q_PROPERTY(bool isPremiumUser READ isPremiumUser NOTIFY changed)
    Q_PROPERTY(QString userGroupName READ userGroupName NOTIFY changed)
public:
    struct Timings
    {
        Millis requestTimeout{30000}; // group check and check-in
        // The usage statistics have no bound of their own on the backend's side; a stalled
        // answer would otherwise keep the dashboard waiting for ever.
        Millis usageTimeout{30000};
        Millis refreshInterval{900000};
    };

    explicit UserGroupProvider(QObject* parent = nullptr);
    explicit UserGroupProvider(Timings timings, QObject* parent = nullptr);
    ~UserGroupProvider() override;

    QString adminBaseUrl() const { return _adminBaseUrl; }
    const std::optional<UserGroupResponse>& userGroupResponse() const { return _userGroupResponse; }
    const std::optional<UsageStatsResponse>& usageStats() const { return _usageStats; }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }

    void setAuthToken(std::optional<QString> token);
    bool hasAuthToken() const { return _token.has_value(); }

    QCoro::Task<> checkUserGroup();
    QCoro::Task<> refreshUserGroup();
    QCoro::Task<> refreshUsageStats();
    QCoro::Task<std::optional<CheckinResponse>> performDailyCheckin();
    Q_INVOKABLE int getRemainingTime() const;

    std::shared_ptr<User> currentUser() const;
    bool isFreeUser() const;
    bool isPremiumUser() const;
    QString userGroupName() const;

    void dispose();

    Q_INVOKABLE void checkUserGroup(const QJSValue& done);
    Q_INVOKABLE void refreshUserGroup(const QJSValue& done);
    Q_INVOKABLE void refreshUsageStats(const QJSValue& done);
    // Answers the check-in as a map, or null.
    Q_INVOKABLE void performDailyCheckin(const QJSValue& done);

    // The "user_id" of a session token's payload: a "v2." token of exactly three parts
    // carries it in its middle part, any other token is the payload; Base64url of a JSON
    // object. Nothing when there is none.
    static std::optional<qint64> _userIdFromToken(const QString& token);

signals:
    void changed();

private:
    void _initializeApiClient();
    void _initializeTimers();
    void _onRefreshTick();
    QString _getDeviceIdFallback() const;
    QCoro::Task<QString> _getDeviceId();

    QString errorMessageText() const { return _errorMessage.value_or(QString()); }
    QVariant userGroupResponseValue() const;
    QVariant usageStatsValue() const;
    QVariant currentUserValue() const;

    Timings _timings;
    UserService& _userService;
    QString _adminBaseUrl;
    // Shared with each request in flight, which keeps it alive past a dispose.
    std::shared_ptr<ApiService> _api;
    std::optional<UserGroupResponse> _userGroupResponse;
    std::optional<UsageStatsResponse> _usageStats;
    std::optional<QString> _errorMessage;
    QTimer* _refreshTimer = nullptr;
    std::optional<QString> _token;
};
