/*
 * Answers the connect gate's questions from fields a test sets, and reports its actions as text
 * steps to a shared screen script. An action logs its step first and then gives its scripted
 * answer, so the log also shows calls that go on to throw or hang. Check-in and permission answers
 * are queues used up from the front, and two callbacks let a test change state in the middle of a
 * flow. The const getters log nothing.
 */
#pragma once

#include "base/Async.h"
#include "support/ScreenFakes.h"
#include "ui/connection/ConnectionFlowServices.h"

#include <QList>
#include <functional>
#include <stdexcept>

// The connect gate's services as a test scripts them, each call written to the screen's log:
//   "select:<id>", "admin", "restartElevated", "endProcess:<code>", "setAuthToken:<token|none>",
//   "checkUserGroup", "checkin", "permissions:<token|none>:<premium flag>", "logout",
//   "setIndex:<n>", "clearError", "connect:<id>".
class FakeConnectionFlowServices final : public ConnectionFlowServices
{
public:
    // How checkUserGroup() ends once logged: it returns at once, throws, or waits until the test
    // completes groupRelease.
    enum class GroupCheck { answers, throws, hangs };

    explicit FakeConnectionFlowServices(std::shared_ptr<ScreenScript> script) : _script(std::move(script)) {}

    bool cooldown = false;
    std::optional<Server> selected;
    bool administrator = true;
    bool restartWorks = true;
    // What token() answers until the test changes it; setAuthToken() and logout() only log and
    // leave it alone.
    std::optional<QString> sessionToken = QStringLiteral("session-token");
    GroupCheck groupCheck = GroupCheck::answers;
    // These two flags, the group and the user are independent fields: nothing derives one from
    // another, so a test sets each one its case needs.
    bool premiumUser = false;
    bool freeUser = true;
    std::optional<UserGroupResponse> group;
    std::shared_ptr<User> user;
    // One per check-in, in order; none left: no answer.
    QList<std::optional<CheckinResponse>> checkins;
    // Runs after each successful check-in, as the account service's update would.
    std::function<void()> afterCheckin;
    // One per permission check, in order; none left: allowed.
    QList<std::optional<QString>> permissions;
    Async::Completer<> groupRelease;

    bool inCooldown() const override { return cooldown; }
    void selectServer(const Server& server) override
    {
        // Logged before the selection changes, so whatever the script does on reaching this step
        // still sees the previous server.
        _log("select:" + server.id);
        selected = server;
    }
    std::optional<Server> selectedServer() const override { return selected; }
    void clearError() override { _log("clearError"); }
    QCoro::Task<> connect(Server server) override
    {
        _log("connect:" + server.id);
        co_return;
    }
    bool isRunningAsAdministrator() override
    {
        _log("admin");
        return administrator;
    }
    QCoro::Task<bool> restartElevated() override
    {
        _log("restartElevated");
        co_return restartWorks;
    }
    QCoro::Task<> endProcess(int exitCode) override
    {
        _log(QStringLiteral("endProcess:%1").arg(exitCode));
        co_return;
    }
    std::optional<QString> token() const override { return sessionToken; }
    void setAuthToken(std::optional<QString> token) override { _log("setAuthToken:" + token.value_or("none")); }
    QCoro::Task<> checkUserGroup() override
    {
        _log("checkUserGroup");
        if (groupCheck == GroupCheck::throws)
            throw std::runtime_error("group check broke");
        if (groupCheck == GroupCheck::hangs) {
            auto released = groupRelease.wait();
            co_await std::move(released);
        }
    }
    bool isPremiumUser() const override { return premiumUser; }
    bool isFreeUser() const override { return freeUser; }
    std::optional<UserGroupResponse> userGroup() const override { return group; }
    std::shared_ptr<User> currentUser() const override { return user; }
    QCoro::Task<std::optional<CheckinResponse>> performDailyCheckin() override
    {
        _log("checkin");
        // A queued empty answer is used up like any other and reads the same to the caller as an
        // empty queue.
        const std::optional<CheckinResponse> answer = checkins.isEmpty() ? std::nullopt : checkins.takeFirst();
        // Runs before the answer is returned, so the caller already finds the updated user data
        // when it resumes.
        if (answer && answer->isCheckinSuccessful() && afterCheckin)
            afterCheckin();
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> checkUserPermissions(std::optional<QString> token, bool premiumServer) override
    {
        // A token "abc" with a premium server logs "permissions:abc:premium"; no token with a free
        // server logs "permissions:none:free".
        _log(QStringLiteral("permissions:%1:%2").arg(token.value_or("none"), premiumServer ? "premium" : "free"));
        co_return permissions.isEmpty() ? std::nullopt : permissions.takeFirst();
    }
    QCoro::Task<> logout() override
    {
        _log("logout");
        co_return;
    }
    bool setNavigationIndex(int index) override
    {
        // An unreachable screen leaves no trace: no log entry and no callback, just false.
        if (!navigationReachable)
            return false;
        // Logged ahead of the callback, so steps the callback causes come after the tab switch in
        // the log.
        _log(QStringLiteral("setIndex:%1").arg(index));
        if (onNavigate)
            onNavigate(index);
        return true;
    }
    bool navigationReachable = true;
    // Runs after each tab switch, as the main screen's rebuild would (a test ends a tab there).
    std::function<void(int)> onNavigate;

private:
    void _log(const QString& step)
    {
        // Appended before reached() is called, so the script finds the step already in its log.
        // The script must not be null.
        _script->log.append(step);
        _script->reached(step);
    }

    std::shared_ptr<ScreenScript> _script;
};
