#pragma once

#include "models/User.h"
#include "platform/PlatformContext.h"
#include "services/backend/DomainManager.h"
#include "services/account/UserService.h"
#include "storage/PreferenceStore.h"
#include "support/backend/FakeBackend.h"
#include "support/ManualClock.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"

#include <memory>

// The account store's test setting: a manual clock, the test platform's scratch folders and
// the fake backend as the service's three domains, with the domain in use fixed to the first
// so that no probe runs. One per test class (the store is a process-wide singleton).
class UserServiceFixture
{
public:
    static constexpr const char* usagePath = "/quorviaadmin/admin/user_group_api/update_usage";

    void install()
    {
        _platform = TestPlatform::install({.clock = _clock});
        backend = std::make_unique<FakeBackend>();
        PlatformContext context = PlatformContext::current();
        backend->installInto(context);
        PlatformContext::install(std::move(context));
        runTask(runTask(DomainManager::getInstance())->setCurrentDomain(backend->origin(0)));
    }

    // The store reads and writes the preferences only once it has been initialised.
    static void initializeStore() { runTask(service().initialize()); }

    // Short waits everywhere but the report's bound, which a report that succeeds must not meet
    // on a loaded machine; the session clock is slowed down for tests that do not use it.
    static UserService::Timings quickTimings(Millis tick = Millis(3600000))
    {
        UserService::Timings t;
        t.sessionTick = tick;
        t.usageSyncBase = Millis(60);
        t.usageSyncJitterStep = Millis(0);
        t.reportDelayBase = Millis(1);
        t.reportDelaySpread = Millis(2);
        t.interChunkDelayBase = Millis(1);
        t.interChunkDelaySpread = Millis(2);
        t.retryDelayBase = Millis(5);
        t.retryDelaySpread = Millis(5);
        t.reportTimeout = Millis(5000);
        return t;
    }

    static UserService& service() { return UserService::instance(); }
    static PreferenceStore& preferences() { return PreferenceStore::instance(); }
    ManualClock& clock() { return *_clock; }

    static std::shared_ptr<User> makeUser(const QString& id, const QString& plan, const QString& group)
    {
        auto user = std::make_shared<User>();
        user->id = id;
        user->name = "User " + id;
        user->email = id + "@example.com";
        user->subscriptionPlan = plan;
        user->userGroup = group;
        return user;
    }
    static std::shared_ptr<User> freeUser(const QString& id = "42") { return makeUser(id, "Free", "free"); }
    static std::shared_ptr<User> premiumUser(const QString& id = "42") { return makeUser(id, "Premium", "premium"); }
    static std::shared_ptr<User> intermediateUser(const QString& id = "42")
    {
        auto user = makeUser(id, "intermediate", "intermediate");
        user->updateForUserGroup("intermediate");
        return user;
    }

    // Makes the user current through the store (and the preferences it keeps).
    static std::shared_ptr<User> signIn(std::shared_ptr<User> user)
    {
        runTask(service().setCurrentUser(user));
        return user;
    }

    std::unique_ptr<FakeBackend> backend;

private:
    std::shared_ptr<ManualClock> _clock = std::make_shared<ManualClock>(DateTime::local(2024, 5, 1, 9, 30));
    std::unique_ptr<TestPlatform> _platform;
};
