/*
 * Starts a VpnProvider whose facade, account, meters and log upload are fakes, and describes a
 * server whose port is the fixture's own listener. install() must run before loopbackServer(), as
 * the listener has no port until then. The provider is given a raw pointer to the current facade,
 * so a test has to delete its provider before reset() replaces that facade.
 */
#pragma once

#include "providers/AuthProviderFixture.h"
#include "providers/servers/LastSelectedServerStore.h"
#include "providers/vpn/VpnProvider.h"
#include "support/FakeAccountSession.h"
#include "support/FakeAutoLogUpload.h"
#include "support/FakeTrafficMeter.h"
#include "support/FakeTunnelFacade.h"
#include "support/FakeUsageWatcher.h"
#include "support/TestPorts.h"

#include <QTcpServer>
#include <QTest>
#include <memory>

// The VPN controller over a scripted facade and signed out, for the views' adapters over it:
// short waits, warm-up sites where nothing listens and a server that answers its ping on a
// loopback listener.
class VpnProviderFixture
{
public:
    AuthProviderFixture auth;
    std::unique_ptr<FakeTunnelFacade> facade = std::make_unique<FakeTunnelFacade>();
    FakeAccountSession account;
    FakeUsageWatcher usage;
    FakeTrafficMeter meter;
    FakeAutoLogUpload upload;
    QTcpServer listener;

    void install()
    {
        auth.install();
        // Port 0 lets the system pick a free one, which loopbackServer() reads back.
        if (!listener.listen(QHostAddress::LocalHost, 0))
            qFatal("no loopback listener");
    }

    void reset()
    {
        auth.reset();
        // Without this, a server stored as selected by one test would still be there for the next.
        AuthProviderFixture::prefs().remove(LastSelectedServerStore::key);
        facade = std::make_unique<FakeTunnelFacade>();
    }

    // Started and updated without an auth state or settings.
    VpnProvider* startedProvider()
    {
        VpnProvider::Options options;
        options.timings.connectGap = Millis(20);
        // The cooldown spans about five polls of 10 ms, so a test can sit it out in a fraction of
        // a second.
        options.timings.cooldown = Millis(50);
        options.timings.cooldownPoll = Millis(10);
        options.timings.postDisconnectIpDelay = Millis(10);
        options.timings.connectedIpDelay = Millis(10);
        options.warmupSites = {QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(TestPorts::reservePort()))};
        auto* provider = new VpnProvider(
            nullptr,
            {.facade = facade.get(), .account = &account, .usageWatcher = &usage, .trafficMeter = &meter, .logUpload = &upload},
            options);
        provider->update(nullptr, nullptr);
        // Start-up may need the event loop, hence the wait; after 10 seconds without it the run is
        // aborted.
        if (!QTest::qWaitFor([&] { return provider->isInitialized(); }, 10000))
            qFatal("the controller did not start");
        // The fixture keeps no pointer to the provider, so deleting it is the caller's job.
        return provider;
    }

    Server loopbackServer() const
    {
        return Server{.id = QStringLiteral("1"),
                      .name = QStringLiteral("Node 1"),
                      .countryCode = QStringLiteral("JP"),
                      .host = QStringLiteral("127.0.0.1"),
                      .port = listener.serverPort(),
                      .vpnType = QStringLiteral("vless"),
                      .vlessUuid = QStringLiteral("uuid-secret-1")};
    }
};
