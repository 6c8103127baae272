#pragma once

#include <QList>
#include <QtGlobal>

class FakeBackend;

// What the sandbox's backend serves: one demo account ("demo@quorvia.app" / "demo1234"), its
// profile and plan, the plans, news, a server list with VLESS and Hysteria 2 servers, the
// tier answers and an available update. The servers answer on serverPorts (one per server, in
// list order) at SandboxNetwork's server address. Every other path answers as the fake backend does.
class SandboxBackend
{
public:
    static constexpr const char* demoEmail = "demo@quorvia.app";
    static constexpr const char* demoPassword = "demo1234";
    static constexpr const char* demoToken = "sandbox-demo-token";

    static void seed(FakeBackend& backend, const QList<quint16>& serverPorts);
    // The demo account's tier answer: premium (again, after a step that answered otherwise).
    static void answerPremiumGroup(FakeBackend& backend);
};
