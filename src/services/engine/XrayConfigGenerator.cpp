#include "services/engine/XrayConfigGenerator.h"

#include "BuildConfig.h"
#include "platform/PlatformContext.h"
#include "services/engine/EngineBinaries.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>
#include <nlohmann/json.hpp>

using OJson = nlohmann::ordered_json;

namespace {

// Public resolvers of the named providers.
const char* const aliDnsPrimary = "223.5.5.5";
const char* const aliDnsSecondary = "223.6.6.6";
const char* const tencentPrimary = "119.29.29.29";
const char* const tencentSecondary = "119.28.28.28";
const char* const googlePrimary = "8.8.8.8";
const char* const googleSecondary = "8.8.4.4";
const char* const cloudflarePrimary = "1.1.1.1";
const char* const cloudflareSecondary = "1.0.0.1";
const char* const adBlockingPrimary = "94.140.14.14";
const char* const adBlockingSecondary = "94.140.15.15";

const char* const defaultServerName = "www.microsoft.com";
const char* const defaultShortId = "5e1c8a3f7b0d9246";
const char* const defaultFlow = "xtls-rprx-vision";

// Sites that misbehave with a fragmented TLS client hello go through the proxy unfragmented.
const char* const unfragmentedDomains[] = {
    "googlesyndication.com", "googleadservices.com", "doubleclick.net", "google-analytics.com",
    "googletagmanager.com", "googletagservices.com", "app-measurement.com", "googleusercontent.com",
    "play.google.com", "play.googleapis.com", "android.clients.google.com", "googleapis.com",
    "googlevideo.com", "youtube.com", "ytimg.com", "google.com",
    "wikipedia.org", "wikimedia.org",
};

std::string utf8(const QString& text)
{
    return text.toStdString();
}

QString shown(const std::optional<QString>& value)
{
    return value ? *value : QStringLiteral("null");
}

OJson serviceDomainList(const QStringList& hosts)
{
    OJson list = OJson::array();
    for (const QString& host : hosts)
        list.push_back("domain:" + utf8(host));
    return list;
}

OJson inboundSniffing()
{
    return OJson{{"enabled", true},
                 {"destOverride", {"http", "tls", "quic", "fakedns", "fakedns+others"}},
                 {"routeOnly", true}};
}

OJson inboundStream()
{
    return OJson{{"sockopt", {{"tcpNoDelay", true}, {"tcpKeepAliveInterval", 15}}}};
}

} // namespace

QStringList XrayConfigGenerator::defaultServiceDomainHosts()
{
    QStringList origins = PlatformContext::current().serviceDomains;
    if (origins.size() != 3)
        origins = {BuildConfig::serviceDomain1, BuildConfig::serviceDomain2, BuildConfig::serviceDomain3};
    QStringList hosts;
    for (const QString& origin : origins)
        hosts << QUrl(origin).host();
    return hosts;
}

const QStringList& XrayConfigGenerator::fingerprints()
{
    static const QStringList list{"chrome", "firefox", "safari", "edge", "random"};
    return list;
}

XrayConfigGenerator::XrayConfigGenerator(Log log, Picker picker) : _log(std::move(log)), _picker(std::move(picker))
{
    if (!_picker) {
        _picker = [](int count) {
            QRandomGenerator generator = QRandomGenerator::securelySeeded();
            return int(generator.bounded(count));
        };
    }
}

std::optional<QString> XrayConfigGenerator::generate(const Server& server, const Request& request) const
{
    try {
        if (!server.vlessUuid || server.vlessUuid->isEmpty()) {
            _log("Error: VLESS UUID is required");
            return std::nullopt;
        }
        if (!server.vlessPublicKey || server.vlessPublicKey->isEmpty()) {
            _log("Error: VLESS public key is required");
            return std::nullopt;
        }
        const QString shortId = server.vlessShortId.value_or(defaultShortId);
        const QString serverName = server.vlessSni.value_or(defaultServerName);
        const QString flow = server.vlessFlow.value_or(defaultFlow);
        const QString transport = server.vlessTransport.value_or("tcp");
        const QString wsPath = server.vlessWsPath.value_or("/");
        const QString xhttpPath = server.xhttpPath.value_or("/");

        const QString fingerprint = fingerprints().at(_picker(int(fingerprints().size())));
        _log("Using randomized TLS fingerprint: " + fingerprint);

        QString routingMode = request.routingMode == QLatin1String("smart") ? QStringLiteral("smart")
                                                                             : QStringLiteral("global");
        if (routingMode == QLatin1String("smart") && !request.binDir.isEmpty()) {
            const QFileInfo geosite(QDir(request.binDir).filePath("geosite.dat"));
            const QFileInfo geoip(QDir(request.binDir).filePath("geoip.dat"));
            bool usable = geosite.exists() && geoip.exists();
            if (usable && (geosite.size() < EngineBinaries::minimumGeoFileBytes
                           || geoip.size() < EngineBinaries::minimumGeoFileBytes)) {
                _log(QStringLiteral("WARNING: Geo files too small - geosite: %1, geoip: %2")
                         .arg(geosite.size())
                         .arg(geoip.size()));
                usable = false;
            }
            if (!usable) {
                _log("WARNING: Smart routing geo files missing or invalid, using global mode");
                routingMode = QStringLiteral("global");
            }
        }
        const bool smart = routingMode == QLatin1String("smart");

        if (request.splitTunneling && !request.excludedApps.isEmpty()) {
            _log(QStringLiteral("Split tunneling enabled with %1 excluded apps").arg(request.excludedApps.size()));
            _log("Note: Full split tunneling implementation requires Windows firewall configuration");
        }
        const bool hasPhysicalIp = request.physicalIp && !request.physicalIp->isEmpty();
        if (smart) {
            if (hasPhysicalIp)
                _log("Smart Mode: Configuring direct outbound with sendThrough=" + *request.physicalIp);
            else
                _log("WARNING: Smart Mode without physical IP - direct traffic may route incorrectly");
        }

        // DNS servers.
        const OJson serviceDomains{{"address", aliDnsPrimary}, {"domains", serviceDomainList(request.serviceDomainHosts)}};
        OJson servers = OJson::array();
        if (request.duzErozu) {
            servers = {serviceDomains, adBlockingPrimary, adBlockingSecondary};
        } else if (smart) {
            servers = {"fakedns",
                       serviceDomains,
                       googlePrimary,
                       cloudflarePrimary,
                       {{"address", aliDnsPrimary}, {"domains", {"geosite:cn"}}, {"expectIPs", {"geoip:cn"}}},
                       {{"address", tencentPrimary}, {"domains", {"geosite:cn"}}, {"expectIPs", {"geoip:cn"}}}};
        } else {
            servers = {"fakedns", serviceDomains, googlePrimary, googleSecondary, cloudflarePrimary, cloudflareSecondary};
        }
        _log(QStringLiteral("Routing mode: %1, DuzErozu: %2").arg(routingMode, request.duzErozu ? "true" : "false"));

        OJson document = OJson::object();
        document["log"] = {{"loglevel", "warning"}, {"access", "none"}};
        document["stats"] = OJson::object();
        document["policy"] = {{"system",
                               {{"statsInboundUplink", true},
                                {"statsInboundDownlink", true},
                                {"statsOutboundUplink", true},
                                {"statsOutboundDownlink", true}}}};
        document["metrics"] = {{"tag", "metrics_out"}};
        document["dns"] = {{"servers", servers},
                           {"queryStrategy", "UseIPv4"},
                           {"disableCache", false},
                           {"disableFallback", false},
                           {"fakedns", OJson::array({{{"ipPool", "198.18.0.0/15"}, {"poolSize", 65535}}})}};

        OJson inbounds = OJson::array();
        inbounds.push_back({{"tag", "metrics_in"},
                            {"listen", "127.0.0.1"},
                            {"port", request.ports.metricsPort},
                            {"protocol", "dokodemo-door"},
                            {"settings", {{"address", "127.0.0.1"}}}});
        inbounds.push_back({{"tag", "socks"},
                            {"port", request.ports.socksPort},
                            {"listen", "127.0.0.1"},
                            {"protocol", "socks"},
                            {"settings", {{"auth", "noauth"}, {"udp", true}, {"userLevel", 0}}},
                            {"sniffing", inboundSniffing()},
                            {"streamSettings", inboundStream()}});
        inbounds.push_back({{"tag", "http"},
                            {"port", request.ports.httpPort},
                            {"listen", "127.0.0.1"},
                            {"protocol", "http"},
                            {"settings", {{"allowTransparent", false}}},
                            {"sniffing", inboundSniffing()},
                            {"streamSettings", inboundStream()}});
        document["inbounds"] = inbounds;

        const bool ws = transport == QLatin1String("ws");
        const bool xhttp = transport == QLatin1String("xhttp");
        auto vlessOutbound = [&](const char* tag, bool fragment) {
            OJson user{{"id", utf8(*server.vlessUuid)}, {"encryption", "none"}};
            if (!ws && !xhttp)
                user["flow"] = utf8(flow);
            OJson stream = OJson::object();
            if (ws) {
                stream["network"] = "ws";
                stream["security"] = "tls";
                stream["tlsSettings"] = {{"serverName", utf8(server.vlessWsHost.value_or(serverName))},
                                         {"allowInsecure", false},
                                         {"fingerprint", utf8(fingerprint)}};
                OJson wsSettings{{"path", utf8(wsPath)}};
                if (server.vlessWsHost)
                    wsSettings["headers"] = {{"Host", utf8(*server.vlessWsHost)}};
                stream["wsSettings"] = wsSettings;
            } else if (xhttp) {
                stream["network"] = "xhttp";
                stream["security"] = "tls";
                stream["tlsSettings"] = {{"serverName", utf8(server.xhttpHost.value_or(serverName))},
                                         {"allowInsecure", false},
                                         {"fingerprint", utf8(fingerprint)}};
                OJson xhttpSettings{{"path", utf8(xhttpPath)}};
                if (server.xhttpHost)
                    xhttpSettings["host"] = utf8(*server.xhttpHost);
                xhttpSettings["mode"] = "auto";
                stream["xhttpSettings"] = xhttpSettings;
            } else {
                stream["network"] = "tcp";
                stream["security"] = "reality";
                stream["realitySettings"] = {{"serverName", utf8(serverName)},
                                             {"fingerprint", utf8(fingerprint)},
                                             {"publicKey", utf8(*server.vlessPublicKey)},
                                             {"shortId", utf8(shortId)},
                                             {"spiderX", ""}};
            }
            OJson sockopt{{"tcpFastOpen", false},
                          {"tcpNoDelay", true},
                          {"tcpKeepAliveInterval", 15},
                          {"tcpKeepAliveIdle", 15},
                          {"tcpCongestion", "bbr"}};
            if (fragment)
                sockopt["fragment"] = {{"packets", "tlshello"}, {"length", "100-200"}, {"interval", "10-20"}};
            stream["sockopt"] = sockopt;
            return OJson{{"tag", tag},
                         {"protocol", "vless"},
                         {"settings",
                          {{"vnext", OJson::array({{{"address", utf8(request.serverAddress)},
                                                    {"port", server.port},
                                                    {"users", OJson::array({user})}}})}}},
                         {"streamSettings", stream}};
        };

        if (ws)
            _log("WebSocket transport: host=" + shown(server.vlessWsHost) + ", path=" + shown(server.vlessWsPath)
                 + ", fp=" + fingerprint);
        else if (xhttp)
            _log("XHTTP transport: host=" + shown(server.xhttpHost) + ", path=" + shown(server.xhttpPath)
                 + ", fp=" + fingerprint);
        else
            _log("REALITY transport with fingerprint=" + fingerprint);

        OJson direct{{"tag", "direct"}, {"protocol", "freedom"}};
        if (smart && hasPhysicalIp) {
            direct["settings"] = {{"domainStrategy", "UseIP"}};
            direct["sendThrough"] = utf8(*request.physicalIp);
            _log("Direct outbound configured with sendThrough=" + *request.physicalIp);
        }
        document["outbounds"] = {vlessOutbound("proxy", true), vlessOutbound("proxy-nofragment", false), direct,
                                 {{"tag", "block"}, {"protocol", "blackhole"}}};

        OJson unfragmented = OJson::array();
        for (const char* domain : unfragmentedDomains)
            unfragmented.push_back(std::string("domain:") + domain);
        OJson rules = OJson::array();
        rules.push_back({{"type", "field"}, {"inboundTag", {"metrics_in"}}, {"outboundTag", "metrics_out"}});
        rules.push_back({{"type", "field"}, {"domain", serviceDomainList(request.serviceDomainHosts)}, {"outboundTag", "proxy"}});
        rules.push_back({{"type", "field"}, {"network", "udp"}, {"port", 443}, {"outboundTag", "block"}});
        rules.push_back({{"type", "field"}, {"outboundTag", "proxy-nofragment"}, {"domain", unfragmented}});
        if (smart) {
            rules.push_back({{"type", "field"},
                             {"ip", {aliDnsPrimary, aliDnsSecondary, tencentPrimary, tencentSecondary}},
                             {"outboundTag", "direct"}});
            rules.push_back({{"type", "field"}, {"domain", {"geosite:cn"}}, {"outboundTag", "direct"}});
            rules.push_back({{"type", "field"}, {"ip", {"geoip:cn", "geoip:private"}}, {"outboundTag", "direct"}});
        }
        rules.push_back({{"type", "field"}, {"network", "tcp,udp"}, {"outboundTag", "proxy"}});
        document["routing"] = {{"domainStrategy", "IPIfNonMatch"}, {"domainMatcher", "hybrid"}, {"rules", rules}};

        const QString text = QString::fromStdString(document.dump(2, ' ', false, OJson::error_handler_t::replace));
        _log("=== XRAY CONFIG GENERATION COMPLETE ===");
        _log("Server: " + server.name);
        _log(QStringLiteral("Config length: %1 characters").arg(text.size()));
        const OJson* directOutbound = nullptr;
        for (const auto& outbound : document["outbounds"])
            if (outbound.value("tag", "") == "direct")
                directOutbound = &outbound;
        if (directOutbound && directOutbound->contains("sendThrough"))
            _log("DEBUG: Direct outbound sendThrough = "
                 + QString::fromStdString((*directOutbound)["sendThrough"].get<std::string>()));
        else
            _log("DEBUG: Direct outbound has NO sendThrough (traffic may not bypass TUN)");
        return text;
    } catch (const std::exception& error) {
        _log(QStringLiteral("Error generating Xray config: %1").arg(QString::fromStdString(error.what())));
        return std::nullopt;
    }
}
