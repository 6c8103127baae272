#pragma once

#include "base/Json.h"
#include "logging/LogWriter.h"
#include "logging/StartupLog.h"
#include "models/Server.h"
#include "models/User.h"
#include "models/cache/ServerAdapter.h"
#include "platform/DataProtector.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "providers/account/AuthProvider.h"
#include "providers/account/UserDataQuery.h"
#include "services/account/UserService.h"
#include "services/backend/DomainManager.h"
#include "storage/PreferenceStore.h"
#include "storage/records/RecordStore.h"
#include "support/backend/FakeBackend.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"

#include <QDir>
#include <QFile>
#include <memory>

// The auth state's test setting: the test platform (its documents folder holds the session
// file, the start-up log goes to its root), the fake backend as the three service domains
// with the first in use, short waits, and helpers to lay out a stored session.
class AuthProviderFixture
{
public:
    static constexpr const char* token = "tok-4b1d-secret-9c2e";

    static QString loginPath() { return FakeBackend::admin("/api/login"); }
    static QString registerPath() { return FakeBackend::admin("/api/register"); }
    static QString profilePath() { return FakeBackend::admin("/api/user/profile"); }
    static QString subscriptionPath() { return FakeBackend::admin("/api/user/subscription"); }
    static QString plansPath() { return FakeBackend::admin("/api/subscription/plans"); }
    static QString timePath() { return FakeBackend::admin("/api/user/get_time"); }
    static QString logoutPath() { return FakeBackend::admin("/api/logout"); }
    static QString devicesPath() { return FakeBackend::admin("/api/user/devices"); }

    void install()
    {
        _platform = TestPlatform::install();
        QDir::setCurrent(_platform->root()); // the start-up log goes to the working folder
        backend = std::make_unique<FakeBackend>();
        backend->installInto(PlatformContext::current());
        DomainManager::setSharedTimings({600ms});
        QDir().mkpath(PlatformContext::current().paths->documentsDir());
        runTask(UserService::instance().initialize());
    }

    // Between test functions: no scripts, no stored session, the first domain in use.
    void reset()
    {
        backend->reset();
        prefs().remove(AuthProvider::tokenKey);
        prefs().remove(AuthProvider::userDataKey);
        QFile::remove(sessionFile());
        runTask(runTask(DomainManager::getInstance())->setCurrentDomain(backend->origin(0)));
    }

    static AuthProvider::Timings quickTimings()
    {
        AuthProvider::Timings timings;
        timings.profileRecoveryTimeout = 400ms;
        timings.planFetchWatch = 150ms;
        timings.membershipInterval = Millis(3600000);
        timings.api.requestTimeout = 700ms;
        return timings;
    }

    // A new auth state whose restore has ended.
    static std::unique_ptr<AuthProvider> restored(AuthProvider::Timings timings = quickTimings())
    {
        auto provider = std::make_unique<AuthProvider>(timings, PreferenceOpeners::standard());
        runTask(provider->init());
        return provider;
    }

    // JSON compared as text, so 3 and 3.0 differ.
    static QString text(const Json& json) { return JsonUtil::toQString(JsonUtil::dump(json)); }

    static PreferenceStore& prefs() { return PreferenceStore::instance(); }

    // APPDATA and USERPROFILE under the working folder, and the record store in the client's
    // folder there with the server cache's adapter, as the server list state finds it.
    static std::unique_ptr<RecordStore> installServerStore()
    {
        const QString appData = QDir::currentPath() + "/AppData/Roaming";
        qputenv("APPDATA", appData.toUtf8());
        qputenv("USERPROFILE", (QDir::currentPath() + "/Users/tester").toUtf8());
        auto store = std::make_unique<RecordStore>(appData + "/Quorvia");
        QDir().mkpath(store->folder());
        store->registerAdapter<Server>(std::make_shared<ServerAdapter>(PlatformContext::current().dataProtector));
        return store;
    }
    static QString sessionFile() { return PlatformContext::current().paths->documentsDir() + "/quorvia_session.json"; }

    static User sampleUser(const QString& id = "7")
    {
        User user;
        user.id = id;
        user.email = "a+b@x.com";
        user.name = "Li Wei &= 李伟";
        user.subscriptionPlan = "Free";
        user.userGroup = "free";
        user.deviceIds = {"d-1", "d-2"};
        return user;
    }

    static QString protect(const QString& plain) { return PlatformContext::current().dataProtector->protectText(plain); }

    static void writeSessionFile(const Json& document)
    {
        QFile file(sessionFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(JsonUtil::dumpBytes(document));
    }
    static void storeSessionFile(const QString& storedToken, const User& user = sampleUser())
    {
        writeSessionFile(Json{{"token", JsonUtil::toStd(storedToken)}, {"user", user.toJson()}, {"timestamp", "2024-05-01T09:30:00.000"}});
    }
    static Json readSessionFile()
    {
        QFile file(sessionFile());
        if (!file.open(QIODevice::ReadOnly))
            return Json();
        return JsonUtil::parse(file.readAll()).value_or(Json());
    }
    static void storePreferences(const QString& storedToken, const std::optional<User>& user = sampleUser())
    {
        prefs().setString(AuthProvider::tokenKey, storedToken);
        if (user)
            prefs().setString(AuthProvider::userDataKey, UserDataQuery::encode(*user));
    }

    static Json profileAnswer(const User& user = sampleUser()) { return Json{{"data", user.toJson()}}; }
    static Json loginAnswer(const User& user = sampleUser())
    {
        return Json{{"success", true}, {"data", {{"token", token}, {"user", user.toJson()}}}};
    }

    // The start-up log once every queued line is on disk.
    static QString startupLog()
    {
        runTask(LogWriter::release(StartupLog::_file()));
        QFile file(StartupLog::_file());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    SimulatedWindows& platformHost() { return _platform->host(); }
    TestPlatform& platform() { return *_platform; }

    std::unique_ptr<FakeBackend> backend;

private:
    std::unique_ptr<TestPlatform> _platform;
};
