#pragma once

#include "services/engine/V2RayService.h"

#include "base/DateTime.h"
#include "services/engine/ConnectionEngine.h"
#include "services/engine/EngineOutputReaders.h"

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>


// One connect of the engine: the preamble (initialisation, a running tunnel taken down, the
// cool-down, the pre-connect clean-up), then the attempt: server address, leftovers, early
// routes, geo files, ports, configuration, the proxy client, the relay, and either the system
// proxy or tun2socks with the adapter and the routes; then the monitors and `connected`.
//
// A disconnect may overtake it at any wait. From then on it changes nothing more: it never
// emits `connected`, and whatever it started after the disconnect noted what to tear down is
// taken down again once that disconnect has ended.
class V2RayService::ConnectSequence
{
public:
    ConnectSequence(V2RayService& engine, Server server, ConnectionEngine::ConnectOptions options);

    QCoro::Task<bool> run();

private:
    // The attempt's decisions, taken once at its start.
    struct Plan
    {
        bool hysteria = false;
        qint64 serverLimitMbps = 0;
        qint64 effectiveSpeedMbps = 0;
        bool proxyOnly = false;
        bool systemProxyMode = false;
        QString routingMode;
        QString address;
        std::optional<QString> physicalIp;
    };
    enum class Outcome { goOn, failed, overtaken };

    QCoro::Task<void> preamble();
    QCoro::Task<bool> attempt();
    QCoro::Task<Outcome> attemptSteps();

    void announce();
    void decideSpeedAndRelay();
    QCoro::Task<void> resolveAddress();
    QCoro::Task<void> cleanLeftovers();
    QCoro::Task<void> addEarlyRoutes();
    QCoro::Task<void> checkGeoFiles();
    bool geoFilesUsable(const QString& label);
    QCoro::Task<std::optional<bool>> writeConfiguration();
    QCoro::Task<Outcome> startProxyClient();
    QCoro::Task<Outcome> waitForSocks();
    QCoro::Task<Outcome> startLocalProxies(bool withRelay);
    QCoro::Task<Outcome> enableSystemProxy(bool relayRuns);
    QCoro::Task<Outcome> startTun(bool relayRuns);
    QCoro::Task<bool> waitForAdapter(const std::shared_ptr<EngineOutputReaders::Tun2socksWatch>& watch);
    QCoro::Task<void> connected(bool relayRuns);

    // Dropping out: `error` then the teardown, or, once overtaken, only the clean-up of what
    // this attempt added behind the disconnect's back.
    QCoro::Task<bool> fail(QString reason);
    QCoro::Task<bool> abandon();
    bool overtaken() const;
    bool holdsAnything() const;
    void logAntivirusBlock(const QStringList& lines);
    QString elapsed() const;

    V2RayService& _engine;
    Server _server;
    ConnectionEngine::ConnectOptions _options;
    Plan _plan;
    quint64 _generation = 0;
    DateTime _startedAt;
    std::optional<QString> _failure;
};
