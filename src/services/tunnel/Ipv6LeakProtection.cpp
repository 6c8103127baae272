#include "services/tunnel/Ipv6LeakProtection.h"

#include "services/engine/network/Ipv6ProtectionJournal.h"

#include <stdexcept>

namespace {
const QString journalKind = QString::fromLatin1(Ipv6ProtectionJournal::kind);
} // namespace

Ipv6LeakProtection::Ipv6LeakProtection(std::shared_ptr<CommandRunner> runner, QString journalPath, Log log)
    : Ipv6LeakProtection(std::move(runner), RestoreJournal(std::move(journalPath), log), log)
{
}

Ipv6LeakProtection::Ipv6LeakProtection(std::shared_ptr<CommandRunner> runner, RestoreJournal journal, Log log)
    : _settings(std::move(runner)), _journal(std::move(journal)), _log(std::move(log))
{
}

QList<Ipv6LeakSettings::Invocation> Ipv6LeakProtection::restoreInvocations() const
{
    if (_active)
        return Ipv6LeakSettings::restoreInvocations(_unboundAdapters, _previous.value_or(Ipv6LeakSettings::Previous()));
    // A restore that did not get everything back left only those parts to undo.
    QList<Ipv6LeakSettings::Invocation> invocations;
    for (const Ipv6LeakSettings::NetshCommand& command : Ipv6LeakSettings::restoreCommands(
             Ipv6LeakSettings::Timings(), _previous.value_or(Ipv6LeakSettings::Previous()), _unrestoredSettings))
        invocations << Ipv6LeakSettings::Invocation{QStringLiteral("netsh"), command.args};
    if (!_unboundAdapters.isEmpty())
        invocations << Ipv6LeakSettings::bindingInvocation(true, _unboundAdapters);
    return invocations;
}

void Ipv6LeakProtection::recordAfreshIfLost()
{
    QString error;
    if (!_journal.recordAfresh(&error))
        _log(QStringLiteral("IPv6 restore journal not written again: %1").arg(error));
}

QCoro::Task<void> Ipv6LeakProtection::disable()
{
    _log(QStringLiteral("Enabling IPv6 leak protection..."));
    const QStringList bound = co_await _settings.boundAdapters(_timings.bindingCommand);
    // A protection applied again before its restore keeps the adapters it switched off before,
    // and so does one after a start whose replay failed: the journal's adapters are ours too,
    // and its settings from before are the user's (ours are in force now).
    const std::optional<Json> left = _journal.entry(journalKind);
    QStringList ours = _unboundAdapters;
    if (left)
        for (const QString& name : Ipv6ProtectionJournal::adaptersIn(*left))
            if (!ours.contains(name))
                ours << name;
    for (const QString& name : bound)
        if (!ours.contains(name))
            ours << name;
    std::optional<Ipv6LeakSettings::Previous> previous = _previous;
    if (!previous && left)
        previous = Ipv6ProtectionJournal::previousIn(*left);
    if (!previous)
        previous = co_await _settings.readPrevious(_timings);
    // Recorded before anything changes: a crash from here on is undone at the next start. A
    // change the journal does not hold would outlive a crash, so without the record nothing
    // changes and the connect fails with why.
    QString journalError;
    if (!_journal.record(journalKind, Ipv6ProtectionJournal::entry(ours, previous), &journalError)) {
        const QString why = QStringLiteral("IPv6 leak protection not applied: its restore record could not be written (%1)")
                                .arg(journalError);
        _log(why);
        throw std::runtime_error(why.toStdString());
    }
    _active = true;
    _unboundAdapters = ours;
    _previous = previous;
    _unrestoredSettings.clear();

    const QStringList failed = co_await _settings.runAll(Ipv6LeakSettings::protectionCommands(_timings));
    if (failed.isEmpty())
        _log(QStringLiteral("IPv6 fast path configured (blackhole + prefix policy + transition tech disabled)."));
    else
        _log(QStringLiteral("IPv6 fast path partial failure: %1 not changed").arg(failed.join(QStringLiteral(", "))));

    if (bound.isEmpty())
        _log(QStringLiteral("IPv6 binding disable skipped: no Up adapter has IPv6 bound."));
    else if (co_await _settings.setBindings(false, bound, _timings.bindingCommand))
        _log(QStringLiteral("IPv6 binding disabled on: %1").arg(bound.join(QStringLiteral(", "))));
    else
        _log(QStringLiteral("IPv6 binding disable skipped (non-critical)."));
    _log(QStringLiteral("IPv6 leak protection configured."));
}

QCoro::Task<void> Ipv6LeakProtection::restore()
{
    _log(QStringLiteral("Restoring IPv6 settings..."));
    // A journal lost while protected gets the entry again: what does not come back stays in it.
    recordAfreshIfLost();
    // A restore after one that did not get everything back retries only what is left.
    std::optional<QStringList> owed;
    if (!_active)
        owed = _unrestoredSettings;
    const Ipv6LeakSettings::Previous previous = _previous.value_or(Ipv6LeakSettings::Previous());
    const QStringList failed = co_await _settings.restore(Ipv6LeakSettings::restoreCommands(_timings, previous, owed));
    if (failed.isEmpty())
        _log(QStringLiteral("IPv6 fast path restored (blackhole removed + prefix policy + transition tech re-enabled)."));
    else
        _log(QStringLiteral("IPv6 restore partial failure: %1 not restored").arg(failed.join(QStringLiteral(", "))));

    const QStringList names = _unboundAdapters;
    const QStringList unbound = co_await _settings.rebind(names, _timings.bindingCommand);
    if (names.isEmpty())
        _log(QStringLiteral("IPv6 binding restore: no binding was changed."));
    else if (unbound.isEmpty())
        _log(QStringLiteral("IPv6 binding restored on: %1").arg(names.join(QStringLiteral(", "))));
    else
        _log(QStringLiteral("IPv6 binding restore skipped (non-critical)."));

    _active = false;
    _unboundAdapters = unbound;
    _unrestoredSettings = failed;
    if (!failed.isEmpty() || !unbound.isEmpty()) {
        // What is left stays, in memory and in the journal: the next protection keeps the
        // adapters among its own, and the next restore or start gives the rest back, so none
        // of it is left changed for good.
        if (!unbound.isEmpty())
            _log(QStringLiteral("IPv6 bindings still off on: %1; kept for a later restore").arg(unbound.join(QStringLiteral(", "))));
        QString journalError;
        if (!_journal.record(journalKind, Ipv6ProtectionJournal::entry(unbound, _previous, failed), &journalError))
            _log(QStringLiteral("IPv6 restore journal not written: %1").arg(journalError));
        co_return;
    }
    QString journalError;
    if (!_journal.clear(journalKind, &journalError))
        _log(QStringLiteral("IPv6 restore journal entry not removed: %1").arg(journalError));
    _previous.reset();
    _log(QStringLiteral("IPv6 restored."));
}
