#pragma once

#include "base/Timings.h"
#include "ui/connection/ConnectionFlowServices.h"

#include <QPointer>

class QuorviaAppState;

// The connect gate's services in the product: the state tree's VPN controller, user-group,
// auth and navigation states, the administrator utilities and the tunnel service's
// permission check with a backend client made for each check.
class StateConnectionFlowServices final : public ConnectionFlowServices
{
public:
    struct Timings
    {
        // How long the exit's clean-up may take before an elevated instance takes over.
        Millis exitCleanupBound{5000};
    };

    explicit StateConnectionFlowServices(QuorviaAppState* state);
    StateConnectionFlowServices(QuorviaAppState* state, Timings timings);

    bool inCooldown() const override;
    void selectServer(const Server& server) override;
    std::optional<Server> selectedServer() const override;
    void clearError() override;
    QCoro::Task<> connect(Server server) override;
    bool isRunningAsAdministrator() override;
    QCoro::Task<bool> restartElevated() override;
    QCoro::Task<> endProcess(int exitCode) override;
    std::optional<QString> token() const override;
    void setAuthToken(std::optional<QString> token) override;
    QCoro::Task<> checkUserGroup() override;
    bool isPremiumUser() const override;
    bool isFreeUser() const override;
    std::optional<UserGroupResponse> userGroup() const override;
    std::shared_ptr<User> currentUser() const override;
    QCoro::Task<std::optional<CheckinResponse>> performDailyCheckin() override;
    QCoro::Task<std::optional<QString>> checkUserPermissions(std::optional<QString> token, bool premiumServer) override;
    QCoro::Task<> logout() override;
    bool setNavigationIndex(int index) override;

private:
    QPointer<QuorviaAppState> _state;
    Timings _timings;
};
