#pragma once

#include "base/Json.h"

#include <QString>
#include <optional>

// The four Internet Settings values that make up the system proxy, each absent when the user
// has none: "ProxyEnable" (a DWORD), "ProxyServer", "AutoConfigURL" and "ProxyOverride".
struct ProxySettings
{
    std::optional<qint64> proxyEnable;
    std::optional<QString> proxyServer;
    std::optional<QString> autoConfigUrl;
    std::optional<QString> proxyOverride;

    // Under the registry's own value names; an absent value is null.
    Json toJson() const;
    // Nothing when a value has the wrong kind or a key is missing.
    static std::optional<ProxySettings> fromJson(const Json& object);

    bool operator==(const ProxySettings&) const = default;
};
