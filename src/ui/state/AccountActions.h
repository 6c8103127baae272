#pragma once

#include "models/UserDevice.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

struct User;

// What the account screens ask of the signed-in session: the auth state's calls and the
// values they read after them. The screens hold it behind this interface so that their rules
// are tested without a backend.
class AccountActions
{
public:
    struct RemoveDeviceResult
    {
        std::optional<QString> message;
        bool success = false;
    };

    virtual ~AccountActions() = default;

    virtual QCoro::Task<bool> login(QString email, QString password) = 0;
    virtual QCoro::Task<bool> registerUser(QString name, QString email, QString password) = 0;
    virtual QCoro::Task<bool> forgotPassword(QString email) = 0;
    virtual QCoro::Task<bool> changePassword(QString currentPassword, QString newPassword) = 0;
    virtual QCoro::Task<> logout() = 0;
    virtual QCoro::Task<QList<UserDevice>> getUserDevices() = 0;
    virtual QCoro::Task<RemoveDeviceResult> removeDevice(QString deviceId) = 0;
    virtual QCoro::Task<> updateUser(std::shared_ptr<User> user) = 0;
    virtual QCoro::Task<> refreshUser() = 0;
    virtual QCoro::Task<> refreshUserData() = 0;

    virtual std::shared_ptr<User> user() const = 0;
    virtual std::optional<QString> token() const = 0;
    virtual bool isAuthenticated() const = 0;
    // The last operation's error text for a screen in that language.
    virtual std::optional<QString> errorMessage(bool chinese) const = 0;
};
