#pragma once

#include "models/Server.h"
#include "services/engine/LocalPortSet.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Builds the Xray core's JSON document for a VLESS server: the loopback SOCKS5, HTTP and
// metrics inbounds, DNS for the two routing modes, two VLESS outbounds with their transport
// and TLS disguise (one of them dialling through a freedom outbound that splits the TLS client
// hello), direct and block, and the routing rules.
class XrayConfigGenerator
{
public:
    using Log = std::function<void(const QString& message)>;
    // Picks an index below the given count; the default draws from a fresh random generator.
    using Picker = std::function<int(int count)>;

    struct Request
    {
        QStringList excludedApps;
        bool duzErozu = false;
        std::optional<QString> physicalIp;
        QString routingMode = QStringLiteral("global");
        QString serverAddress;
        bool splitTunneling = false;
        QString binDir; // where the geo files are; empty when unknown
        LocalPortSet::Ports ports;
        QStringList serviceDomainHosts = defaultServiceDomainHosts();
    };

    // The host names of the backend's three service domains, first domain first.
    static QStringList defaultServiceDomainHosts();
    static const QStringList& fingerprints(); // "chrome", "firefox", "safari", "edge", "random"

    explicit XrayConfigGenerator(Log log, Picker picker = {});

    std::optional<QString> generate(const Server& server, const Request& request) const;

private:
    bool hasRequiredFields(const Server& server) const;
    QString pickFingerprint() const;
    bool usesSmartRouting(const Request& request) const;
    bool geoFilesUsable(const QString& binDir) const;
    void logRequestNotes(const Request& request, bool smart) const;
    void logTransport(const Server& server, const QString& fingerprint) const;
    void logDirectOutbound(const Request& request, bool smart) const;
    void logCompletion(const Server& server, const QString& text, const std::optional<QString>& sendThrough) const;

    Log _log;
    Picker _picker;
};
