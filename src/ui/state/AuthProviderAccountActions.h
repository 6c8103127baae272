#pragma once

#include "ui/state/AccountActions.h"

#include <QPointer>

class AuthProvider;

// The account screens' calls on the application's auth state. A state that has gone answers
// as a signed-out session would: false, an empty list, nothing.
class AuthProviderAccountActions final : public AccountActions
{
public:
    explicit AuthProviderAccountActions(AuthProvider* auth);

    QCoro::Task<bool> login(QString email, QString password) override;
    QCoro::Task<bool> registerUser(QString name, QString email, QString password) override;
    QCoro::Task<bool> forgotPassword(QString email) override;
    QCoro::Task<bool> changePassword(QString currentPassword, QString newPassword) override;
    QCoro::Task<> logout() override;
    QCoro::Task<QList<UserDevice>> getUserDevices() override;
    QCoro::Task<RemoveDeviceResult> removeDevice(QString deviceId) override;
    QCoro::Task<> updateUser(std::shared_ptr<User> user) override;
    QCoro::Task<> refreshUser() override;
    QCoro::Task<> refreshUserData() override;

    std::shared_ptr<User> user() const override;
    std::optional<QString> token() const override;
    bool isAuthenticated() const override;
    std::optional<QString> errorMessage(bool chinese) const override;

private:
    QPointer<AuthProvider> _auth;
};
