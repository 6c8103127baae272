#pragma once

#include "base/Async.h"
#include "models/User.h"
#include "ui/state/AccountActions.h"

#include <QStringList>
#include <stdexcept>

// The account calls of the screens for their tests: each call is written to `calls` with its
// arguments (passwords included, so a test can prove where they went and where not), answers
// what the test set, and can be held until the test releases it or made to throw.
class FakeAccountActions final : public AccountActions
{
public:
    QStringList calls;
    bool answer = true;
    bool throws = false;
    std::optional<QString> message;
    std::shared_ptr<User> currentUser;
    std::optional<QString> sessionToken = QStringLiteral("token-1");
    bool authenticated = false;
    QList<UserDevice> devices;
    RemoveDeviceResult removal{std::nullopt, true};
    // While set, every call waits for release before it answers.
    bool hold = false;
    Async::Completer<> release;

    QCoro::Task<bool> login(QString email, QString password) override
    {
        co_await _enter("login:" + email + ":" + password);
        authenticated = answer;
        co_return answer;
    }
    QCoro::Task<bool> registerUser(QString name, QString email, QString password) override
    {
        co_await _enter("register:" + name + ":" + email + ":" + password);
        authenticated = answer;
        co_return answer;
    }
    QCoro::Task<bool> forgotPassword(QString email) override
    {
        co_await _enter("forgotPassword:" + email);
        co_return answer;
    }
    QCoro::Task<bool> changePassword(QString currentPassword, QString newPassword) override
    {
        co_await _enter("changePassword:" + currentPassword + ":" + newPassword);
        co_return answer;
    }
    QCoro::Task<> logout() override
    {
        co_await _enter("logout");
        authenticated = false;
        currentUser.reset();
    }
    QCoro::Task<QList<UserDevice>> getUserDevices() override
    {
        co_await _enter("getUserDevices");
        co_return devices;
    }
    QCoro::Task<RemoveDeviceResult> removeDevice(QString deviceId) override
    {
        co_await _enter("removeDevice:" + deviceId);
        co_return removal;
    }
    QCoro::Task<> updateUser(std::shared_ptr<User> user) override
    {
        co_await _enter("updateUser:" + user->name + ":" + user->email);
        currentUser = user;
    }
    QCoro::Task<> refreshUser() override { co_await _enter("refreshUser"); }
    QCoro::Task<> refreshUserData() override { co_await _enter("refreshUserData"); }

    std::shared_ptr<User> user() const override { return currentUser; }
    std::optional<QString> token() const override { return sessionToken; }
    bool isAuthenticated() const override { return authenticated; }
    std::optional<QString> errorMessage(bool) const override { return message; }

private:
    QCoro::Task<> _enter(QString call)
    {
        calls.append(call);
        if (hold) {
            auto waiting = release.wait();
            co_await std::move(waiting);
        }
        if (throws)
            throw std::runtime_error("account call failed");
    }
};
