/*
 * Builds the report block about the tunnel, the server in use and the China routes. lines asks the
 * engine for its state and leaves the server's details to describeServer, which appends to the
 * same list. A std::exception adds an error line after whatever was gathered before it, so the
 * heading and the earlier lines survive.
 */
#include "services/diagnostics/VpnStatusSection.h"

#include "services/diagnostics/DiagnosticSources.h"
#include "services/engine/ConnectionEngine.h"

#include <stdexcept>

namespace {
void describeServer(const Server& server, QStringList& out)
{
    const bool hysteria = server.isHysteria2();
    // A Hysteria 2 port counts only from 1 up: with port 443 and hysteria2Port 0 or unset, the
    // report shows 443.
    const qint64 port = hysteria && server.hysteria2Port.value_or(0) >= 1 ? *server.hysteria2Port : server.port;
    out << "VPN Server: " + server.name;
    out << "Server IP: " + server.host + ":" + QString::number(port);
    out << "Server Protocol: " + server.displayProtocol();
    out << "Server Type: " + QString(server.isPremium ? "Premium" : "Free");
    out << "Server Location: " + server.location;
    if (hysteria) {
        out << "SNI: " + server.effectiveHysteria2Sni();
        out << "Auth: " + QString(server.hysteria2Password ? "configured" : "MISSING");
        return;
    }
    if (server.vlessUuid)
        out << "VLESS UUID: " + server.vlessUuid->left(8) + "...";
    if (server.vlessSni)
        out << "SNI: " + *server.vlessSni;
}
} // namespace

QStringList VpnStatusSection::lines(const DiagnosticSources& sources)
{
    QStringList out{"--- VPN Status ---"};
    try {
        // Thrown into the catch below, so a missing engine is reported in the same way as one that
        // fails.
        if (!sources.engine)
            throw std::runtime_error("no engine");
        out << "VPN Connected: " + QString(sources.tunnelConnected() ? "true" : "false");
        const std::optional<Server> server = sources.engine->currentServer();
        if (server)
            describeServer(*server, out);
        else
            out << "VPN Server: Not connected";
        out << "QUIC Blocking: Enabled";
        // Installing is tested first, so it wins if both hold; if neither holds, the report has no
        // line on these routes.
        if (sources.engine->chinaRoutesInstalling())
            out << "China Route Install: IN PROGRESS (Smart Mode not yet fully active — coarse /8 blocks only)";
        else if (sources.engine->chinaRoutesActive())
            out << "China Route Install: COMPLETE";
        out << "";
    } catch (const std::exception& error) {
        out << "VPN Status Error: " + QString::fromUtf8(error.what()) << "";
    }
    return out;
}
