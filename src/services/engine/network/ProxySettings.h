#pragma once

#include "base/Json.h"

#include <QList>
#include <QMap>
#include <QString>
#include <optional>
#include <utility>

// The four Internet Settings values that make up the system proxy, each absent when the user
// has none: "ProxyEnable" (a DWORD), "ProxyServer", "AutoConfigURL" and "ProxyOverride".
//
// `exact` holds each value that was there with its registry type and data exactly as stored
// (a REG_EXPAND_SZ script path, a REG_SZ "1" for ProxyEnable, blanks, an empty text), and is
// what is written back; the number and texts are the meaning read from them.
struct ProxySettings
{
    struct Value
    {
        QString type; // "REG_SZ", "REG_EXPAND_SZ", "REG_DWORD", ...
        QString data; // a REG_DWORD in decimal
        bool operator==(const Value&) const = default;
    };

    std::optional<qint64> proxyEnable;
    std::optional<QString> proxyServer;
    std::optional<QString> autoConfigUrl;
    std::optional<QString> proxyOverride;
    QMap<QString, Value> exact; // by value name; a name not in it was absent

    static const QStringList& valueNames(); // in the order they are written back

    // What the restore writes for each name, in order: the value, or nothing to delete it.
    // ProxyEnable that was absent goes back as the DWORD 0 (the same meaning); a record of an
    // older run without exact values writes its number and texts as REG_DWORD and REG_SZ.
    QList<std::pair<QString, std::optional<Value>>> restoreValues() const;

    // Under the registry's own value names; an absent value is null.
    Json toJson() const;
    // Nothing when a value has the wrong kind or a key is missing.
    static std::optional<ProxySettings> fromJson(const Json& object);

    bool operator==(const ProxySettings&) const = default;
};
