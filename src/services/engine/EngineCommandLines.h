#pragma once

#include "platform/ProcessLauncher.h"

#include <QString>
#include <optional>

// What the engine passes to each outside engine: program, arguments, working folder and the
// environment added to the client's own. All three run directly, never through a shell, with
// the engine folder as working folder.
class EngineCommandLines
{
public:
    struct Tun2socksOptions
    {
        std::optional<int> mtu;
        bool tcpAutoTuning = true;
        QString tcpRcvBuf = QStringLiteral("4m");
        QString tcpSndBuf = QStringLiteral("2m");
    };

    // Xray core: "run", "-c", the configuration; XRAY_LOCATION_ASSET names the geo files'
    // folder.
    static LaunchRequest xray(const QString& xrayPath, const QString& configPath, const QString& binDir);

    // Hysteria 2 client: "client", "-c", the YAML. The first start adds HYSTERIA_LOG_LEVEL;
    // the stall restart passes the environment unchanged.
    static LaunchRequest hysteria(const QString& hysteriaPath, const QString& yamlPath, const QString& binDir,
                               bool firstStart);

    // tun2socks joins the "Quorvia-tun" adapter to the SOCKS5 upstream on loopback.
    static LaunchRequest tun2socks(const QString& tun2socksPath, const QString& binDir, int upstreamPort,
                                const Tun2socksOptions& options);

    // QV_TUN_MTU, QV_TUN2SOCKS_TCP_AUTOTUNING, QV_TUN2SOCKS_TCP_RCVBUF, QV_TUN2SOCKS_TCP_SNDBUF.
    static Tun2socksOptions tun2socksOptionsFromEnvironment();

    // A size for tun2socks: a byte count, or digits and "k", "m" or "g"; nothing otherwise.
    static std::optional<QString> normalizeTun2socksSize(const std::optional<QString>& text);
    // Caps the receive buffer at 16m.
    static std::optional<QString> clampTun2socksRcvBuf(const std::optional<QString>& size);
};
