#pragma once

#include "base/Json.h"
#include "platform/windows/Ipv6LeakSettings.h"
#include "services/engine/network/RestoreJournal.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;

// The restore journal's entry of the tunnel's IPv6 leak protection, {"adapters": [names],
// "previous": {"transitionStates": {"teredo": "client", ...}, "prefixPolicies": {"::/0": [40, 1],
// ...}}}: the adapters whose IPv6 binding it switched off and the machine-wide settings as they
// were before. The tunnel service writes it before it changes
// anything and clears it once the bindings are back; a start after a crash replays it here,
// beside the engine's own kinds, so the engine never reaches up into the tunnel service.
class Ipv6ProtectionJournal
{
public:
    using Log = std::function<void(const QString& message)>;

    static constexpr auto kind = "ipv6Protection";

    static Json entry(const QStringList& adapterNames, const std::optional<Ipv6LeakSettings::Previous>& previous = {});
    // The names an entry holds; odd members (not a string, empty) are skipped.
    static QStringList adaptersIn(const Json& entry);
    // The settings from before; nothing when the entry has none (an older run's).
    static std::optional<Ipv6LeakSettings::Previous> previousIn(const Json& entry);

    // Undoes the protection and re-enables exactly the recorded bindings; the entry stays
    // when they could not be re-enabled, for the next start to try again.
    static RestoreJournal::Kind handlers(std::shared_ptr<CommandRunner> runner, Log log,
                                         Ipv6LeakSettings::Timings timings = {});
};
