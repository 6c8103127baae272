/*
 * Builds the JSON configuration text for the Xray engine from one server record and one request.
 * `generate` checks the record, settles a single fingerprint and the effective routing mode, then
 * passes both to free functions that each return one section. The sections refer to each other
 * only by tag strings, so inbound, outbound, metrics and routing tags must be changed together.
 * The effective mode can differ from the requested one, so the DNS, outbound and routing builders
 * take it as a parameter. Callers get a full document or nothing, with the reason sent to the log
 * callback.
 */
#include "services/engine/XrayConfigGenerator.h"

#include "BuildConfig.h"
#include "platform/PlatformContext.h"
#include "services/engine/EngineBinaries.h"
#include "platform/SafeFileSystem.h"

#include <QDir>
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

// These three fill in for fields the server record leaves unset. The short id and the flow are
// used only for the REALITY transport, while the server name can also reach the TLS settings of
// the other two.
const char* const defaultServerName = "www.microsoft.com";
const char* const defaultShortId = "5e1c8a3f7b0d9246";
const char* const defaultFlow = "xtls-rprx-vision";

// Used both as the tag of the freedom outbound and as the `dialerProxy` of the fragmenting proxy,
// so sharing one constant keeps the reference from dangling.
const char* const fragmentDialerTag = "fragment";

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

// For log lines only: an unset value reads "null", while a set but empty one prints as nothing, so
// the two can be told apart.
QString shown(const std::optional<QString>& value)
{
    return value ? *value : QStringLiteral("null");
}

// The "domain:" prefix makes Xray match the host itself and its subdomains, but not other names
// that merely contain the text.
OJson serviceDomainList(const QStringList& hosts)
{
    OJson list = OJson::array();
    for (const QString& host : hosts)
        list.push_back("domain:" + utf8(host));
    return list;
}

// Treats unset and empty alike, unlike `value_or`, which falls back only when the value is unset.
bool hasValue(const std::optional<QString>& value)
{
    return value && !value->isEmpty();
}

// The comparison is exact and case-sensitive; any other string means global mode. This is the
// requested mode, and `usesSmartRouting` may still turn it down.
bool smartMode(const XrayConfigGenerator::Request& request)
{
    return request.routingMode == QLatin1String("smart");
}

OJson logSection()
{
    return {{"loglevel", "warning"}, {"access", "none"}};
}

// These switches make Xray count traffic per inbound and outbound. They work together with the
// empty "stats" object that `generate` writes, which is what turns the counters on.
OJson policySection()
{
    return {{"system",
             {{"statsInboundUplink", true},
              {"statsInboundDownlink", true},
              {"statsOutboundUplink", true},
              {"statsOutboundDownlink", true}}}};
}

OJson dnsServers(const XrayConfigGenerator::Request& request, bool smart)
{
    const OJson serviceDomains{{"address", aliDnsPrimary}, {"domains", serviceDomainList(request.serviceDomainHosts)}};
    // Tested before smart mode, so ad blocking wins when both are set: neither the fake DNS server
    // nor the geosite-bound resolvers are then listed. The service domains keep their own resolver
    // in every variant.
    if (request.duzErozu)
        return {serviceDomains, adBlockingPrimary, adBlockingSecondary};
    if (smart)
        return {"fakedns",
                serviceDomains,
                googlePrimary,
                cloudflarePrimary,
                {{"address", aliDnsPrimary}, {"domains", {"geosite:cn"}}, {"expectIPs", {"geoip:cn"}}},
                {{"address", tencentPrimary}, {"domains", {"geosite:cn"}}, {"expectIPs", {"geoip:cn"}}}};
    return {"fakedns", serviceDomains, googlePrimary, googleSecondary, cloudflarePrimary, cloudflareSecondary};
}

OJson dnsSection(const XrayConfigGenerator::Request& request, bool smart)
{
    return {{"servers", dnsServers(request, smart)},
            {"queryStrategy", "UseIPv4"},
            {"disableCache", false},
            {"disableFallback", false},
            {"fakedns", OJson::array({{{"ipPool", "198.18.0.0/15"}, {"poolSize", 65535}}})}};
}

OJson inboundSniffing()
{
    // With `routeOnly` the sniffed domain serves to pick a routing rule, while the connection
    // keeps the destination the client asked for. Without sniffing, the domain rules could not
    // match clients that connect by plain IP address.
    return OJson{{"enabled", true},
                 {"destOverride", {"http", "tls", "quic", "fakedns", "fakedns+others"}},
                 {"routeOnly", true}};
}

OJson inboundStream()
{
    return OJson{{"sockopt", {{"tcpNoDelay", true}, {"tcpKeepAliveInterval", 15}}}};
}

OJson inboundsSection(const LocalPortSet::Ports& ports)
{
    OJson inbounds = OJson::array();
    // Entry point for reading metrics. The first routing rule ties this tag to "metrics_out", the
    // tag set in the "metrics" section.
    inbounds.push_back({{"tag", "metrics_in"},
                        {"listen", "127.0.0.1"},
                        {"port", ports.metricsPort},
                        {"protocol", "dokodemo-door"},
                        {"settings", {{"address", "127.0.0.1"}}}});
    // The proxy asks for no credentials, so the loopback listen address is what keeps other
    // machines on the network from using it.
    inbounds.push_back({{"tag", "socks"},
                        {"port", ports.socksPort},
                        {"listen", "127.0.0.1"},
                        {"protocol", "socks"},
                        {"settings", {{"auth", "noauth"}, {"udp", true}, {"userLevel", 0}}},
                        {"sniffing", inboundSniffing()},
                        {"streamSettings", inboundStream()}});
    inbounds.push_back({{"tag", "http"},
                        {"port", ports.httpPort},
                        {"listen", "127.0.0.1"},
                        {"protocol", "http"},
                        {"settings", {{"allowTransparent", false}}},
                        {"sniffing", inboundSniffing()},
                        {"streamSettings", inboundStream()}});
    return inbounds;
}

// What both VLESS outbounds share, with the record's defaults applied.
struct VlessInputs
{
    const Server& server;
    QString serverAddress;
    QString fingerprint;
    QString transport;
    QString serverName;

    bool webSocket() const { return transport == QLatin1String("ws"); }
    bool xhttp() const { return transport == QLatin1String("xhttp"); }
};

OJson tlsSettings(const QString& serverName, const QString& fingerprint)
{
    return {{"serverName", utf8(serverName)}, {"allowInsecure", false}, {"fingerprint", utf8(fingerprint)}};
}

// The TLS server name follows the WebSocket host when there is one, so the handshake and the Host
// header name the same site. With no host set, the header is left out and the name comes from
// `serverName`, which already has its default.
OJson webSocketStream(const VlessInputs& in)
{
    const Server& server = in.server;
    OJson wsSettings{{"path", utf8(server.vlessWsPath.value_or("/"))}};
    if (server.vlessWsHost)
        wsSettings["headers"] = {{"Host", utf8(*server.vlessWsHost)}};
    return {{"network", "ws"},
            {"security", "tls"},
            {"tlsSettings", tlsSettings(server.vlessWsHost.value_or(in.serverName), in.fingerprint)},
            {"wsSettings", wsSettings}};
}

// Picks the TLS name as `webSocketStream` does, but the host is a plain "host" field here, not a
// header.
OJson xhttpStream(const VlessInputs& in)
{
    const Server& server = in.server;
    OJson xhttpSettings{{"path", utf8(server.xhttpPath.value_or("/"))}};
    if (server.xhttpHost)
        xhttpSettings["host"] = utf8(*server.xhttpHost);
    xhttpSettings["mode"] = "auto";
    return {{"network", "xhttp"},
            {"security", "tls"},
            {"tlsSettings", tlsSettings(server.xhttpHost.value_or(in.serverName), in.fingerprint)},
            {"xhttpSettings", xhttpSettings}};
}

// Dereferences the public key without a test, relying on `hasRequiredFields` having run first.
OJson realityStream(const VlessInputs& in)
{
    return {{"network", "tcp"},
            {"security", "reality"},
            {"realitySettings",
             {{"serverName", utf8(in.serverName)},
              {"fingerprint", utf8(in.fingerprint)},
              {"publicKey", utf8(*in.server.vlessPublicKey)},
              {"shortId", utf8(in.server.vlessShortId.value_or(defaultShortId))},
              {"spiderX", ""}}}};
}

OJson socketOptions()
{
    return {{"tcpFastOpen", false},
            {"tcpNoDelay", true},
            {"tcpKeepAliveInterval", 15},
            {"tcpKeepAliveIdle", 15},
            {"tcpCongestion", "bbr"}};
}

// Xray splits the TLS client hello only in a freedom outbound, so the fragmenting proxy dials
// its server through this one. The dialer outbound makes the socket, so the socket options
// the connection really gets are the ones written here.
OJson fragmentDialerOutbound()
{
    return {{"tag", fragmentDialerTag},
            {"protocol", "freedom"},
            {"settings", {{"fragment", {{"packets", "tlshello"}, {"length", "100-200"}, {"interval", "10-20"}}}}},
            {"streamSettings", {{"sockopt", socketOptions()}}}};
}

// Builds one of the two proxy outbounds, which differ only in tag and in whether they dial through
// the fragment outbound. The UUID is dereferenced unchecked, as `hasRequiredFields` has already
// refused records without one.
OJson vlessOutbound(const VlessInputs& in, const char* tag, bool fragmented)
{
    OJson user{{"id", utf8(*in.server.vlessUuid)}, {"encryption", "none"}};
    // The vision flow works on a raw TCP stream, so it is left out for the other transports. A
    // "tcp" record with no flow gets "xtls-rprx-vision"; a "ws" record gets no "flow" key even if
    // the record holds one.
    if (!in.webSocket() && !in.xhttp())
        user["flow"] = utf8(in.server.vlessFlow.value_or(defaultFlow));
    OJson stream = in.webSocket() ? webSocketStream(in) : in.xhttp() ? xhttpStream(in) : realityStream(in);
    OJson sockopt = socketOptions();
    if (fragmented)
        sockopt["dialerProxy"] = fragmentDialerTag;
    // Added after the stream is built, so all three transports share the same socket options and
    // none of the stream builders has to know about fragmenting.
    stream["sockopt"] = sockopt;
    return {{"tag", tag},
            {"protocol", "vless"},
            {"settings",
             {{"vnext", OJson::array({{{"address", utf8(in.serverAddress)},
                                       {"port", in.server.port},
                                       {"users", OJson::array({user})}}})}}},
            {"streamSettings", stream}};
}

// In global mode no routing rule names "direct", so the plain outbound is enough there.
OJson directOutbound(const XrayConfigGenerator::Request& request, bool smart)
{
    OJson direct{{"tag", "direct"}, {"protocol", "freedom"}};
    if (smart && hasValue(request.physicalIp)) {
        // Bypassed traffic must leave through the physical interface, not the TUN adapter.
        direct["settings"] = {{"domainStrategy", "UseIP"}};
        direct["sendThrough"] = utf8(*request.physicalIp);
    }
    return direct;
}

OJson outboundsSection(const VlessInputs& vless, const XrayConfigGenerator::Request& request, bool smart)
{
    // Xray sends traffic that matches no rule to the first outbound, so "proxy" has to stay at the
    // front.
    return {vlessOutbound(vless, "proxy", true), vlessOutbound(vless, "proxy-nofragment", false),
            directOutbound(request, smart), {{"tag", "block"}, {"protocol", "blackhole"}},
            fragmentDialerOutbound()};
}

// Xray takes the first matching rule, so the order here is the policy: narrow rules first, the
// catch-all last.
OJson routingRules(const XrayConfigGenerator::Request& request, bool smart)
{
    OJson unfragmented = OJson::array();
    for (const char* domain : unfragmentedDomains)
        unfragmented.push_back(std::string("domain:") + domain);
    OJson rules = OJson::array();
    rules.push_back({{"type", "field"}, {"inboundTag", {"metrics_in"}}, {"outboundTag", "metrics_out"}});
    // Stands before the UDP 443 block, so service hosts go to the proxy over any network, QUIC
    // included.
    rules.push_back({{"type", "field"}, {"domain", serviceDomainList(request.serviceDomainHosts)}, {"outboundTag", "proxy"}});
    // Blocks QUIC, which makes browsers fall back to TCP and TLS.
    rules.push_back({{"type", "field"}, {"network", "udp"}, {"port", 443}, {"outboundTag", "block"}});
    // Placed before the smart rules, so a listed domain is proxied even if the geosite list also
    // contains it.
    rules.push_back({{"type", "field"}, {"outboundTag", "proxy-nofragment"}, {"domain", unfragmented}});
    if (smart) {
        // Sends connections to these resolver addresses out directly, so the lookups `dnsServers`
        // assigns to them do not take the detour through the proxy.
        rules.push_back({{"type", "field"},
                         {"ip", {aliDnsPrimary, aliDnsSecondary, tencentPrimary, tencentSecondary}},
                         {"outboundTag", "direct"}});
        rules.push_back({{"type", "field"}, {"domain", {"geosite:cn"}}, {"outboundTag", "direct"}});
        rules.push_back({{"type", "field"}, {"ip", {"geoip:cn", "geoip:private"}}, {"outboundTag", "direct"}});
    }
    // Takes all that is left. A rule added after this one would not be reached by TCP or UDP
    // traffic.
    rules.push_back({{"type", "field"}, {"network", "tcp,udp"}, {"outboundTag", "proxy"}});
    return rules;
}

OJson routingSection(const XrayConfigGenerator::Request& request, bool smart)
{
    return {{"domainStrategy", "IPIfNonMatch"}, {"domainMatcher", "hybrid"}, {"rules", routingRules(request, smart)}};
}

// The "sendThrough" of the outbound tagged "direct", looked up in the finished document.
std::optional<QString> directSendThrough(const OJson& document)
{
    for (const auto& outbound : document["outbounds"])
        if (outbound.value("tag", "") == "direct" && outbound.contains("sendThrough"))
            return QString::fromStdString(outbound["sendThrough"].get<std::string>());
    return std::nullopt;
}

} // namespace

QStringList XrayConfigGenerator::defaultServiceDomainHosts()
{
    QStringList origins = PlatformContext::current().serviceDomains;
    // The runtime list counts only when it has exactly three entries; with two or four, the whole
    // list is replaced by the built-in one, not topped up.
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

// A passed picker replaces the random choice, for instance to get a predictable fingerprint. It
// receives the number of entries and must return an index from 0 to count - 1. The log callback
// has no default, so a callable one must be given.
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
        if (!hasRequiredFields(server))
            return std::nullopt;
        // Drawn once per document, so both proxy outbounds and the log lines carry the same
        // fingerprint.
        const QString fingerprint = pickFingerprint();
        // Settled once and handed down, so DNS, outbounds and rules cannot disagree about the
        // mode.
        const bool smart = usesSmartRouting(request);
        logRequestNotes(request, smart);

        OJson document = OJson::object();
        document["log"] = logSection();
        document["stats"] = OJson::object();
        document["policy"] = policySection();
        document["metrics"] = {{"tag", "metrics_out"}};
        document["dns"] = dnsSection(request, smart);
        document["inbounds"] = inboundsSection(request.ports);

        // The defaults replace unset fields only; a field that is set but empty is passed on as it
        // is.
        const VlessInputs vless{server, request.serverAddress, fingerprint,
                                server.vlessTransport.value_or("tcp"), server.vlessSni.value_or(defaultServerName)};
        logTransport(server, fingerprint);
        logDirectOutbound(request, smart);
        document["outbounds"] = outboundsSection(vless, request, smart);
        document["routing"] = routingSection(request, smart);

        // The replace handler swaps invalid UTF-8 bytes for a replacement character, where the
        // default handler would throw and cost the caller the whole document. The ordered JSON
        // type keeps the sections in the order they were added.
        const QString text = QString::fromStdString(document.dump(2, ' ', false, OJson::error_handler_t::replace));
        logCompletion(server, text, directSendThrough(document));
        return text;
    } catch (const std::exception& error) {
        _log(QStringLiteral("Error generating Xray config: %1").arg(QString::fromStdString(error.what())));
        return std::nullopt;
    }
}

// Guards the unchecked dereferences in `vlessOutbound` and `realityStream`, so it must run before
// any section is built. It stops at the first problem, and one log line names it.
bool XrayConfigGenerator::hasRequiredFields(const Server& server) const
{
    if (!hasValue(server.vlessUuid)) {
        _log("Error: VLESS UUID is required");
        return false;
    }
    if (!hasValue(server.vlessPublicKey)) {
        _log("Error: VLESS public key is required");
        return false;
    }
    // The engine would only fail at its start, without the clear line of a refused document.
    if (server.port < 1 || server.port > 65535) {
        _log("Error: VLESS server port is outside 1-65535");
        return false;
    }
    return true;
}

// `at` does no wrapping, so the picker's result must be a valid index: 0 to 4 for the present five
// names.
QString XrayConfigGenerator::pickFingerprint() const
{
    const QString fingerprint = fingerprints().at(_picker(int(fingerprints().size())));
    _log("Using randomized TLS fingerprint: " + fingerprint);
    return fingerprint;
}

bool XrayConfigGenerator::usesSmartRouting(const Request& request) const
{
    if (!smartMode(request))
        return false;
    // An empty directory means there is nothing to check, and smart mode is kept. Otherwise
    // unusable files lead to global mode, because the geosite and geoip rules cannot be loaded
    // without them.
    if (request.binDir.isEmpty() || geoFilesUsable(request.binDir))
        return true;
    _log("WARNING: Smart routing geo files missing or invalid, using global mode");
    return false;
}

bool XrayConfigGenerator::geoFilesUsable(const QString& binDir) const
{
    const std::optional<qint64> geosite = SafeFileSystem::fileSize(QDir(binDir).filePath("geosite.dat"));
    const std::optional<qint64> geoip = SafeFileSystem::fileSize(QDir(binDir).filePath("geoip.dat"));
    if (!geosite || !geoip)
        return false;
    // Catches truncated files: both must reach the minimum, and a size equal to it passes. A file
    // whose size cannot be read was turned down above without this message.
    if (*geosite < EngineBinaries::minimumGeoFileBytes || *geoip < EngineBinaries::minimumGeoFileBytes) {
        _log(QStringLiteral("WARNING: Geo files too small - geosite: %1, geoip: %2").arg(*geosite).arg(*geoip));
        return false;
    }
    return true;
}

void XrayConfigGenerator::logRequestNotes(const Request& request, bool smart) const
{
    if (request.splitTunneling && !request.excludedApps.isEmpty()) {
        _log(QStringLiteral("Split tunneling enabled with %1 excluded apps").arg(request.excludedApps.size()));
        _log("Note: Full split tunneling implementation requires Windows firewall configuration");
    }
    if (smart) {
        if (hasValue(request.physicalIp))
            _log("Smart Mode: Configuring direct outbound with sendThrough=" + *request.physicalIp);
        else
            _log("WARNING: Smart Mode without physical IP - direct traffic may route incorrectly");
    }
    // Prints the effective mode, so a smart request that fell back for lack of geo files shows as
    // "global".
    _log(QStringLiteral("Routing mode: %1, DuzErozu: %2").arg(smart ? "smart" : "global", request.duzErozu ? "true" : "false"));
}

// Repeats the "tcp" default and the transport choice of `vlessOutbound`; change them together, or
// the log will describe another stream than the one written. Hosts and paths appear as stored, so
// "null" here means the stream used its fallback.
void XrayConfigGenerator::logTransport(const Server& server, const QString& fingerprint) const
{
    const QString transport = server.vlessTransport.value_or("tcp");
    if (transport == QLatin1String("ws"))
        _log("WebSocket transport: host=" + shown(server.vlessWsHost) + ", path=" + shown(server.vlessWsPath)
             + ", fp=" + fingerprint);
    else if (transport == QLatin1String("xhttp"))
        _log("XHTTP transport: host=" + shown(server.xhttpHost) + ", path=" + shown(server.xhttpPath)
             + ", fp=" + fingerprint);
    else
        _log("REALITY transport with fingerprint=" + fingerprint);
}

// Uses the same condition as `directOutbound`, so the line appears just when the address is
// written.
void XrayConfigGenerator::logDirectOutbound(const Request& request, bool smart) const
{
    if (smart && hasValue(request.physicalIp))
        _log("Direct outbound configured with sendThrough=" + *request.physicalIp);
}

// Takes `sendThrough` as read back from the finished document, not from the request, so the log
// shows what the engine will receive.
void XrayConfigGenerator::logCompletion(const Server& server, const QString& text,
                                        const std::optional<QString>& sendThrough) const
{
    _log("=== XRAY CONFIG GENERATION COMPLETE ===");
    _log("Server: " + server.name);
    _log(QStringLiteral("Config length: %1 characters").arg(text.size()));
    if (sendThrough)
        _log("DEBUG: Direct outbound sendThrough = " + *sendThrough);
    else
        _log("DEBUG: Direct outbound has NO sendThrough (traffic may not bypass TUN)");
}
