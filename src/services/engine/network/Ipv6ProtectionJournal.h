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
// ...}}, "set": {"teredo": "disabled", ...}, "settings": ["blackhole", "6to4", ...]}: the adapters
// whose IPv6 binding it switched off and has not verified back, the machine-wide settings as they
// were before, the transition states it set, and which of those settings still owe their restore
// (an entry without "settings" owes all of them). A transition state goes back only to the state
// recorded from before, and only while it still holds the one the protection set: one the user
// (or another program) changed since is theirs. The tunnel
// service writes it before it changes anything and takes out each part once it is back; a start
// after a crash replays it here, beside the engine's own kinds, so the engine never reaches up
// into the tunnel service.
class Ipv6ProtectionJournal
{
public:
    using Log = std::function<void(const QString& message)>;

    static constexpr auto kind = "ipv6Protection";

    static Json entry(const QStringList& adapterNames, const std::optional<Ipv6LeakSettings::Previous>& previous = {},
                      const std::optional<QStringList>& settings = std::nullopt);
    // The names an entry holds; odd members (not a string, empty, longer than an adapter name
    // can be) are skipped, and at most 64 are read. A tunnel adapter's name is skipped too: the
    // protection never records one, so the replay only ever re-enables a binding the protection
    // could have switched off, and only to Windows' default (on).
    static QStringList adaptersIn(const Json& entry);
    // The settings from before; nothing when the entry has none (an older run's). The journal
    // can be written by programs of the user: a state is read only when it is one netsh knows
    // for its technology and a prefix policy only with a precedence and label of 0 to 255;
    // anything else is set back to Windows' default.
    static std::optional<Ipv6LeakSettings::Previous> previousIn(const Json& entry);
    // The settings still owed a restore; all of them for an entry without the list.
    static QStringList settingsIn(const Json& entry);
    // The transition states the entry says the protection set; only the one it sets is read.
    static QMap<QString, QString> setStatesIn(const Json& entry);

    // Undoes the settings the entry still owes and re-enables exactly the recorded bindings;
    // what did not succeed, or is not verified back, stays in the entry (written to the
    // journal when one is given) for the next start to try again.
    static RestoreJournal::Kind handlers(std::shared_ptr<CommandRunner> runner, Log log,
                                         Ipv6LeakSettings::Timings timings = {},
                                         std::shared_ptr<RestoreJournal> journal = {});
};
