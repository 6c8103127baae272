/*
 * Builds a QuorviaAppState for shell tests from real auth and server providers and a fake VPN
 * controller. install() has to come before state(), because the server factory hands out the store
 * that install() creates. The factories capture the fixture, so it must outlive any state built
 * from them. Between tests, reset() clears the counter and the controller pointer.
 */
#pragma once

#include "models/cache/ServerAdapter.h"
#include "providers/account/AuthProvider.h"
#include "providers/LanguageProvider.h"
#include "providers/NavigationProvider.h"
#include "providers/servers/ServerProvider.h"
#include "providers/SettingsProvider.h"
#include "providers/account/UserGroupProvider.h"
#include "providers/AuthProviderFixture.h"
#include "services/update/UpdateService.h"
#include "storage/records/RecordStore.h"
#include "support/FakeShellVpnControl.h"
#include "ui/state/QuorviaAppState.h"

#include <QPointer>

// The shell's test setting: the auth fixture's platform and fake backend, a server cache of
// its own, the real state objects on short waits and a recording VPN controller. The tree's
// factories note each creation, and the server list's update step is counted.
class ShellFixture
{
public:
    AuthProviderFixture auth;
    std::unique_ptr<RecordStore> store;
    // Set when the tree creates its controller; being a QPointer, it turns null by itself once
    // that object is destroyed.
    QPointer<FakeShellVpnControl> vpn;
    int serverUpdates = 0;

    void install()
    {
        // Goes first, since the lines below read the paths and data protector of the current
        // platform.
        auth.install();
        store = std::make_unique<RecordStore>(PlatformContext::current().paths->applicationSupportDir() + "/Quorvia");
        QDir().mkpath(store->folder());
        store->registerAdapter<Server>(std::make_shared<ServerAdapter>(PlatformContext::current().dataProtector));
        UpdateService::Timings never;
        // One hour, so the first update check doesn't come due during a test.
        never.initialCheckDelay = Millis(3'600'000);
        UpdateService::instance().setTimings(never);
    }

    void reset()
    {
        auth.reset();
        serverUpdates = 0;
        // Forgets the controller without deleting it.
        vpn.clear();
    }

    QuorviaAppState::Factories factories()
    {
        QuorviaAppState::Factories f;
        f.auth = [] { return new AuthProvider(AuthProviderFixture::quickTimings(), PreferenceOpeners::standard()); };
        f.servers = [this] {
            ServerProvider::Timings timings;
            timings.retryStep = 20ms;
            timings.authWait = 100ms;
            // An hour for this interval and the next keeps periodic work out of a test, while the
            // other waits stay in milliseconds.
            timings.pendingInterval = Millis(3'600'000);
            timings.pingInterval = Millis(3'600'000);
            timings.api.requestTimeout = 500ms;
            return new ServerProvider(timings, PreferenceOpeners::standard(), store.get());
        };
        f.vpn = [this](ServerProvider*) -> ShellVpnControl* {
            auto* control = new FakeShellVpnControl();
            vpn = control;
            return control;
        };
        f.serverUpdate = [this](ServerProvider* servers, AuthProvider* authState) {
            ++serverUpdates;
            servers->update(authState);
        };
        return f;
    }

    std::unique_ptr<QuorviaAppState> state()
    {
        return std::make_unique<QuorviaAppState>(factories(), &UpdateService::instance());
    }
};
