#include "FreeAccountSteps.h"

#include "SandboxDriver.h"
#include "ShellSteps.h"
#include "base/Clock.h"
#include "models/User.h"
#include "providers/account/AuthProvider.h"
#include "providers/account/UserGroupProvider.h"
#include "support/backend/FakeBackend.h"
#include "ui/state/QuorviaAppState.h"
#include "support/backend/SandboxBackend.h"

namespace {

constexpr qint64 freeAccountSeconds = 2400;

Json freeGroupAnswer(FreeAccountSteps::Checkin checkin, const QString& lastCheckin)
{
    return {{"success", true},
            {"user_group", "free"},
            {"needs_checkin", checkin == FreeAccountSteps::Checkin::required},
            {"premium_time_remaining", freeAccountSeconds},
            {"throttled_speed_kbps", 5000},
            {"last_checkin_date", lastCheckin.toStdString()}};
}

} // namespace

namespace FreeAccountSteps {

QCoro::Task<> asFreeAccount(SandboxDriver& driver, FakeBackend& backend, Checkin checkin,
                            std::function<QCoro::Task<>()> shots)
{
    AuthProvider* auth = driver.state().authProvider();
    UserGroupProvider* group = driver.state().userGroupProvider();
    if (!auth->user())
        co_return;
    const User premium = *auth->user();
    // Checked in today, or last yesterday with today's check-in still to do.
    const DateTime now = Clock::current().now();
    const DateTime lastCheckin = checkin == Checkin::done ? now : now.addSeconds(-86400);
    auto free = std::make_shared<User>(premium);
    free->subscriptionPlan = QStringLiteral("free");
    free->userGroup = QStringLiteral("free");
    free->freeTimeRemaining = freeAccountSeconds;
    free->freeTimeGrantedAt = lastCheckin;
    free->lastCheckinDate = lastCheckin;
    free->checkinStreak = 4;
    backend.setAnswer(FakeBackend::admin("/api/user_groups/check"),
                      FakeBackend::Answer::json(freeGroupAnswer(checkin, lastCheckin.toIsoString())));
    auto becomingFree = auth->updateUser(free);
    co_await std::move(becomingFree);
    auto checking = group->checkUserGroup();
    co_await std::move(checking);
    auto settling = driver.settle();
    co_await std::move(settling);

    auto shooting = shots();
    co_await std::move(shooting);

    SandboxBackend::answerAccountGroups(backend);
    auto becomingPremium = auth->updateUser(std::make_shared<User>(premium));
    co_await std::move(becomingPremium);
    auto rechecking = group->checkUserGroup();
    co_await std::move(rechecking);
}

QCoro::Task<> shootHomeVariants(SandboxDriver& driver, FakeBackend& backend, QString code)
{
    auto home = ShellSteps::showTab(driver, 0);
    co_await std::move(home);
    const QList<QPair<Checkin, QString>> variants = {{Checkin::required, QStringLiteral("home-free-checkin-required-")},
                                                     {Checkin::done, QStringLiteral("home-free-checked-in-")}};
    for (const auto& [checkin, name] : variants) {
        const QString shotName = name + code;
        auto showing = asFreeAccount(driver, backend, checkin, [&driver, shotName]() -> QCoro::Task<> {
            auto shot = driver.shoot(shotName);
            co_await std::move(shot);
        });
        co_await std::move(showing);
    }
}

} // namespace FreeAccountSteps
