/*
 * Declares the adapter that lets code written against AccountSession work on a UserService. It
 * holds no state of its own beyond the reference.
 */
#pragma once

#include "providers/account/AccountSession.h"

class UserService;

// The account store as the VPN controller sees it.
class UserServiceAccountSession final : public AccountSession
{
public:
    explicit UserServiceAccountSession(UserService& service) : _service(service) {}

    QCoro::Task<void> initialize() override;
    std::shared_ptr<User> currentUser() const override;
    bool isTracking() const override;
    void restartSession(std::optional<QString> token, bool premiumServer) override;
    void stopSession(std::optional<QString> token) override;
    void updateDataUsage(qint64 bytesIn, qint64 bytesOut) override;

private:
    // Not owned: the service must outlive this adapter.
    UserService& _service;
};
