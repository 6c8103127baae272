#pragma once

class FakeBackend;

// What the sandbox's backend serves: one demo account ("demo@quorvia.app" / "demo1234"), its
// profile and plan, the plans, news, a server list with VLESS and Hysteria 2 servers, the
// tier answers and an available update. Every other path answers as the fake backend does.
class SandboxBackend
{
public:
    static constexpr const char* demoEmail = "demo@quorvia.app";
    static constexpr const char* demoPassword = "demo1234";
    static constexpr const char* demoToken = "sandbox-demo-token";

    static void seed(FakeBackend& backend);
};
