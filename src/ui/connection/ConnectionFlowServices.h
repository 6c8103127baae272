#pragma once

#include "models/CheckinResponse.h"
#include "models/Server.h"
#include "models/User.h"
#include "models/UserGroupResponse.h"

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

// What the connect gate reads and calls of the state objects, the administrator utilities and
// the tunnel service's permission check. The product's implementation reaches them through
// the state tree (StateConnectionFlowServices); tests record the calls in order.
class ConnectionFlowServices
{
public:
    virtual ~ConnectionFlowServices() = default;

    // VPN controller
    virtual bool inCooldown() const = 0;
    virtual void selectServer(const Server& server) = 0;
    virtual std::optional<Server> selectedServer() const = 0;
    virtual void clearError() = 0;
    virtual QCoro::Task<> connect(Server server) = 0;

    // administrator rights
    virtual bool isRunningAsAdministrator() = 0;
    virtual QCoro::Task<bool> restartElevated() = 0;
    // The elevated instance takes over: the running one leaves with the code.
    virtual QCoro::Task<> endProcess(int exitCode) = 0;

    // account
    virtual std::optional<QString> token() const = 0;
    virtual void setAuthToken(std::optional<QString> token) = 0;
    virtual QCoro::Task<> checkUserGroup() = 0;
    virtual bool isPremiumUser() const = 0;
    virtual bool isFreeUser() const = 0;
    virtual std::optional<UserGroupResponse> userGroup() const = 0;
    virtual std::shared_ptr<User> currentUser() const = 0;
    virtual QCoro::Task<std::optional<CheckinResponse>> performDailyCheckin() = 0;
    // Nothing when the connect may proceed, else the refusal's code; never throws.
    virtual QCoro::Task<std::optional<QString>> checkUserPermissions(std::optional<QString> token, bool premiumServer) = 0;
    virtual QCoro::Task<> logout() = 0;

    // navigation
    // False when the navigation state could not be reached (nothing was set then).
    virtual bool setNavigationIndex(int index) = 0;
};
