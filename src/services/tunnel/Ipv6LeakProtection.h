#pragma once

#include "base/Timings.h"
#include "platform/windows/Ipv6LeakSettings.h"
#include "services/engine/network/RestoreJournal.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;

// Keeps IPv6 traffic from going around an IPv4-only tunnel: a blackhole IPv6 default route on
// the loopback interface, IPv4-mapped addresses ranked first, the transition tunnels off, and
// the IPv6 binding off on the Up adapters that had it on. Before changing anything it writes
// those adapters' names into the restore journal, so a run that dies while protected is
// undone at the next start; the restore re-enables exactly those adapters, never one the user
// had switched off. Each restored setting and each binding is read back (netsh too can exit 0
// without effect): what did not come back stays in the journal (and in memory) for the next
// restore or start.
class Ipv6LeakProtection
{
public:
    using Log = std::function<void(const QString& message)>;
    using Timings = Ipv6LeakSettings::Timings;

    Ipv6LeakProtection(std::shared_ptr<CommandRunner> runner, QString journalPath, Log log);
    Ipv6LeakProtection(std::shared_ptr<CommandRunner> runner, RestoreJournal journal, Log log);

    void setTimings(Timings timings) { _timings = timings; }
    bool isActive() const { return _active; }
    // The adapters whose IPv6 binding this protection switched off and has not re-enabled.
    QStringList unboundAdapters() const { return _unboundAdapters; }
    // What the exit starts without waiting when it cannot await restore(): nothing while
    // the protection is off and every binding is back.
    QList<Ipv6LeakSettings::Invocation> restoreInvocations() const;

    // Before the exit or a disconnect undoes the protection: a journal that lost its entry
    // while connected gets it again, so what the undo cannot give back stays recorded.
    void recordAfreshIfLost();

    // _disableIPv6LeakProtection. Throws, having changed nothing, when its restore record
    // cannot be written.
    QCoro::Task<void> disable();
    // _restoreIPv6
    QCoro::Task<void> restore();

private:
    Ipv6LeakSettings _settings;
    RestoreJournal _journal;
    Log _log;
    Timings _timings;
    bool _active = false; // _ipv6ProtectionActive
    QStringList _unboundAdapters;
    // The machine-wide settings from before the protection, while it owes their restore.
    std::optional<Ipv6LeakSettings::Previous> _previous;
    // The settings a restore could not give back (while the protection is off).
    QStringList _unrestoredSettings;
};
