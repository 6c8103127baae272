#pragma once

#include "models/Server.h"

// Server records for engine tests that need a valid node but no particular values.
namespace TestServers {

inline Server vless()
{
    Server server;
    server.id = "v1";
    server.name = "Vless";
    server.host = "vless.example.test";
    server.port = 443;
    server.vpnType = "vless";
    server.vlessUuid = "c1f0a3b2-9d8e-4f71-a6b5-3e2d1c0b9a87";
    server.vlessPublicKey = "public-key";
    return server;
}

// The same node speaking Hysteria 2: no UUID, a password instead.
inline Server hysteria2()
{
    Server server = vless();
    server.vpnType = "hysteria2";
    server.vlessUuid.reset();
    server.hysteria2Password = "hy2-secret-pass";
    return server;
}

} // namespace TestServers
