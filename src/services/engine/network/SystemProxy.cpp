/*
 * Switches the Windows user proxy to a local port and gives the user's four values back
 * afterwards. enable() reads the values, checks that they can be written back exactly, records
 * them in the restore journal and only then switches. restore(), cleanupOnDisconnect() and the
 * journal replays share writeAndVerify(), which writes, reads back and strikes settled values off
 * the journal entry. What cannot be given back is switched off by disableOurValues(), but only
 * while ProxyServer names a port counted as this client's. That port test, the entry's pending and
 * forced lists and the _undoRunning flag keep these paths from overwriting the user's own choices.
 */
#include "services/engine/network/SystemProxy.h"

#include "base/Async.h"
#include "base/LogText.h"
#include "platform/windows/InternetSettings.h"
#include "services/engine/network/SystemProxyOwnership.h"

#include <algorithm>
#include <utility>

namespace {

const QString proxyEnableName = QStringLiteral("ProxyEnable");
const QString proxyServerName = QStringLiteral("ProxyServer");
const QString autoConfigUrlName = QStringLiteral("AutoConfigURL");
const QString proxyOverrideName = QStringLiteral("ProxyOverride");

using LogText::errorText;
using Value = ProxySettings::Value;

// Type and data in the form a read-back reports them. dwordOne and localOnly match what switchTo()
// writes, dwordZero what the forced disable leaves in ProxyEnable.
const Value dwordOne{QStringLiteral("REG_DWORD"), QStringLiteral("1")};
const Value dwordZero{QStringLiteral("REG_DWORD"), QStringLiteral("0")};
const Value localOnly{QStringLiteral("REG_SZ"), QStringLiteral("<local>")};

// Nothing means the value did not exist when the settings were read, since only values that were
// found get an exact form.
std::optional<Value> valueOf(const ProxySettings& settings, const QString& name)
{
    if (!settings.exact.contains(name))
        return std::nullopt;
    return settings.exact.value(name);
}

// What the write-back puts there for the name; nothing: the value is deleted.
std::optional<Value> restoreTarget(const ProxySettings& saved, const QString& name)
{
    // A name listed without a value and a name not listed at all come out the same, as a value to
    // delete.
    for (const auto& [valueName, value] : saved.restoreValues())
        if (valueName == name)
            return value;
    return std::nullopt;
}

// The saved value is there (a ProxyEnable the user never had is as good back as 0).
bool inPlace(const ProxySettings& saved, const QString& name, const ProxySettings& now)
{
    // Two states count as given back: what the write-back would write, and what the user literally
    // had. A user without ProxyEnable is therefore satisfied by 0 as well as by no value at all.
    const std::optional<Value> current = valueOf(now, name);
    if (current == restoreTarget(saved, name))
        return true;
    // The check for an empty map matters for records without exact forms. There every name would
    // look as if it had been absent, and a missing ProxyServer would pass as restored although the
    // record holds a server.
    return !saved.exact.isEmpty() && current == valueOf(saved, name);
}

// The switch's own values, and what the forced disable leaves.
bool holdsSwitchValue(const QString& name, const ProxySettings& now, const QSet<int>& ports)
{
    const std::optional<Value> current = valueOf(now, name);
    if (name == proxyEnableName)
        return current == dwordOne;
    if (name == proxyServerName)
        return current && SystemProxyOwnership::namesPort(current->data, ports);
    // The switch deletes this value, so its absence is the switch's mark. It is also the normal
    // state of many systems, which is why callers check inPlace() or the ProxyServer port as well.
    if (name == autoConfigUrlName)
        return !current;
    return current == localOnly;
}

bool holdsForcedValue(const QString& name, const ProxySettings& now)
{
    // A missing AutoConfigURL satisfies this and holdsSwitchValue() alike, so disableOurValues()
    // has nothing to change for that name.
    const std::optional<Value> current = valueOf(now, name);
    return name == proxyEnableName ? current == dwordZero : !current;
}

// One value of `from` (its number or text and its exact form) into `to`.
void copyValue(ProxySettings& to, const ProxySettings& from, const QString& name)
{
    // The plain field and the exact form have to move together, or the settings would describe two
    // different states. When the source has no exact form the target's is removed, so that "was
    // absent" is carried over too.
    if (name == proxyEnableName)
        to.proxyEnable = from.proxyEnable;
    else if (name == proxyServerName)
        to.proxyServer = from.proxyServer;
    else if (name == autoConfigUrlName)
        to.autoConfigUrl = from.autoConfigUrl;
    else
        to.proxyOverride = from.proxyOverride;
    if (from.exact.contains(name))
        to.exact.insert(name, from.exact.value(name));
    else
        to.exact.remove(name);
}

// A record of an older run without exact values, in the exact form the restore writes.
ProxySettings withExactValues(ProxySettings settings)
{
    // Without this, copyValue() would find no exact form for any name of such a record and would
    // mark all of them as absent. Names whose restore value is empty stay out of the map and so
    // still read as absent.
    if (!settings.exact.isEmpty())
        return settings;
    for (const auto& [name, value] : settings.restoreValues())
        if (value)
            settings.exact.insert(name, *value);
    return settings;
}

QStringList namesIn(const Json& entry, std::string_view key, const QStringList& fallback)
{
    // A missing list and an empty one differ: without "pending" the fallback says all four values
    // are owed, while an empty array says none is. Text that is not one of the four value names is
    // dropped, so an entry cannot bring in other registry values.
    const Json* list = JsonUtil::find(entry, key);
    if (!list || !list->is_array())
        return fallback;
    QStringList names;
    for (const Json& item : *list)
        if (item.is_string() && ProxySettings::valueNames().contains(JsonUtil::toQString(item.get<std::string>())))
            names << JsonUtil::toQString(item.get<std::string>());
    return names;
}

Json jsonNames(const QStringList& names)
{
    Json list = Json::array();
    for (const QString& name : names)
        list.push_back(JsonUtil::toStd(name));
    return list;
}

} // namespace

SystemProxy::SystemProxy(std::shared_ptr<CommandRunner> runner, std::shared_ptr<RestoreJournal> journal, Log log)
    : _runner(std::move(runner)), _journal(std::move(journal)), _log(std::move(log))
{
}

InternetSettings SystemProxy::settings() const
{
    return InternetSettings(_runner);
}

bool SystemProxy::isClientProxyValue(const QString& proxyServer, const QSet<int>& ports)
{
    return SystemProxyOwnership::namesPort(proxyServer, ports);
}

// Judges by the journal passed in, not by the object's own. It is held by reference across the
// wait, so the caller must keep it alive until the task has finished; the text is a copy.
QCoro::Task<bool> SystemProxy::isOwnProxyValue(QString proxyServer, const RestoreJournal& journal)
{
    co_return SystemProxyOwnership::namesPort(proxyServer, co_await clientPortsFor(&journal, proxyServer));
}

QCoro::Task<QSet<int>> SystemProxy::clientPorts(ProxySettings now) const
{
    // A missing ProxyServer is treated as empty text. In the unattended-only mode neither this
    // run's ports nor the journal's are consulted, so a port counts only by what ProxyServer names
    // and whether something listens there.
    const QString proxyServer = now.proxyServer.value_or(QString());
    if (_ownsOnlyUnattendedPorts)
        co_return co_await SystemProxyOwnership::unattendedMovablePorts(proxyServer);
    co_return co_await clientPortsFor(_journal.get(), proxyServer);
}

QCoro::Task<QSet<int>> SystemProxy::clientPortsFor(const RestoreJournal* journal, QString proxyServer)
{
    // This run's ports count in every case, listening or not, because the engine itself may be the
    // listener. Say this run used 1081 and the entry records 1080: with ProxyServer on 1080 and
    // nothing listening there, both are ours; once another program listens on 1080, only 1081 is.
    QSet<int> ports = SystemProxyOwnership::portsOfThisRun();
    if (!journal)
        co_return ports;
    // A file that cannot be read may hold our entry: only then may a moved port be ours
    // without the journal naming it, and only while nothing listens there.
    if (!journal->isReadable())
        co_return ports | co_await SystemProxyOwnership::unattendedMovablePorts(proxyServer);
    const std::optional<Json> entry = journal->entry(QString::fromLatin1(journalKind));
    if (!entry)
        co_return ports;
    // A recorded port another program listens on now is that program's proxy.
    if (const std::optional<Recorded> read = recordedIn(*entry))
        co_return ports | co_await SystemProxyOwnership::unattendedPorts(proxyServer, read->ports);
    // An entry that exists but cannot be parsed is handled like an unreadable file: it may be
    // ours, but it cannot say which port it meant.
    co_return ports | co_await SystemProxyOwnership::unattendedMovablePorts(proxyServer);
}

bool SystemProxy::journalKnown() const
{
    // Having no journal counts as known, because there is no record that could be in doubt. The
    // answer is false only when the file cannot be read or holds an entry that does not parse, and
    // recorded() alone cannot tell that from having no entry.
    if (!_journal)
        return true;
    if (!_journal->isReadable())
        return false;
    const std::optional<Json> entry = _journal->entry(QString::fromLatin1(journalKind));
    return !entry || recordedIn(*entry).has_value();
}

bool SystemProxy::holdsOurs(const QString& name, const ProxySettings& now, const std::optional<Recorded>& entry,
                            const QSet<int>& ports) const
{
    if (holdsSwitchValue(name, now, ports))
        return true;
    // Without a journal of its own the forced disable's marks are not read. Every switch-off
    // (the disconnect's, the exit's) takes ProxyServer last, so while ProxyServer still names
    // our dead port what a switch-off leaves in the others is ours as well.
    if (_ownsOnlyUnattendedPorts)
        return name != proxyServerName && holdsForcedValue(name, now) && holdsSwitchValue(proxyServerName, now, ports);
    // A ProxyEnable of 0 may just as well be the user's own choice. It counts as ours only when
    // the journal says the forced disable put it there, which is why markForced() has to run
    // before such a write.
    return entry && entry->forced.contains(name) && holdsForcedValue(name, now);
}

Millis SystemProxy::commandTimeout(const QDeadlineTimer& deadline) const
{
    // The smaller of the two limits: with a command limit of 5 s and 1.2 s left, the command gets
    // 1.2 s. An expired deadline gives zero, which callers take as the sign not to start the
    // command.
    return std::min(_timings.regTimeout, Millis(deadline.remainingTime()));
}

std::optional<SystemProxy::Recorded> SystemProxy::recorded() const
{
    // No journal, no entry and an unparsable entry all give nothing here. Callers that must tell
    // these apart ask journalKnown() too.
    if (!_journal)
        return std::nullopt;
    const std::optional<Json> entry = _journal->entry(QString::fromLatin1(journalKind));
    return entry ? recordedIn(*entry) : std::nullopt;
}

std::optional<SystemProxy::Recorded> SystemProxy::recordedIn(const Json& entry)
{
    const JsonUtil::FieldRead<qint64> port = JsonUtil::readInteger(entry, "port");
    const Json* values = JsonUtil::find(entry, "saved");
    const std::optional<ProxySettings> settings = values ? ProxySettings::fromJson(*values) : std::nullopt;
    // The main port and the saved settings are essential, so a fault in either rejects the whole
    // entry. Bad items in the port list below are merely skipped.
    if (!port.ok() || port.value < 1 || port.value > 65535 || !settings)
        return std::nullopt;
    // The set starts with the main port and so is never empty, even for an entry without a "ports"
    // list. A port of 1080 with the list 1080, 1081 and 70000 gives 1080 and 1081.
    Recorded read{int(port.value), {int(port.value)}, *settings, {}, {}};
    if (const Json* ports = JsonUtil::find(entry, "ports"); ports && ports->is_array())
        for (const Json& item : *ports)
            if (item.is_number_integer() && item.get<qint64>() >= 1 && item.get<qint64>() <= 65535)
                read.ports.insert(int(item.get<qint64>()));
    // An entry of an older run owes all four values.
    read.pending = namesIn(entry, "pending", ProxySettings::valueNames());
    // Missing marks mean that no forced disable is known, so a 0 or a missing value is not taken
    // for ours on their account.
    read.forced = namesIn(entry, "forced", {});
    return read;
}

Json SystemProxy::entryOf(const Recorded& recorded)
{
    // A QSet has no dependable order; sorting makes the same record produce the same array each
    // time.
    QList<int> ports = recorded.ports.values();
    std::sort(ports.begin(), ports.end());
    Json portList = Json::array();
    for (const int port : ports)
        portList.push_back(port);
    Json entry = Json::object();
    entry["port"] = recorded.port;
    entry["ports"] = portList;
    entry["saved"] = recorded.settings.toJson();
    entry["pending"] = jsonNames(recorded.pending);
    entry["forced"] = jsonNames(recorded.forced);
    return entry;
}

// Merged into what is there: the ports and the forced disable's values of an earlier enable
// stay ours until the entry goes.
bool SystemProxy::recordInJournal(int port, const ProxySettings& settings, QString* error)
{
    if (!_journal)
        return true;
    return _journal->update(QString::fromLatin1(journalKind), [&](std::optional<Json> current) {
        // The new settings replace the saved ones and all four values are owed again. An entry for
        // port 1080 followed by an enable on 1081 becomes port 1081 with ports 1080 and 1081.
        // Because the old saved values are dropped here, settingsToSave() must first have carried
        // over those still owed.
        Recorded next{port, {port}, settings, ProxySettings::valueNames(), {}};
        if (const std::optional<Recorded> before = current ? recordedIn(*current) : std::nullopt) {
            next.ports |= before->ports;
            next.forced = before->forced;
        }
        return std::optional<Json>(entryOf(next));
    }, error);
}

bool SystemProxy::markForced(const ProxySettings& saved, const QStringList& names)
{
    // With no journal or nothing to mark there is nothing to write, and the caller may go on.
    // False means one thing only: the mark did not reach the journal, so the caller must not
    // change the values.
    if (!_journal || names.isEmpty())
        return true;
    QString error;
    const bool written = _journal->update(QString::fromLatin1(journalKind), [&](std::optional<Json> current) -> std::optional<Json> {
        std::optional<Recorded> entry = current ? recordedIn(*current) : std::nullopt;
        // Other saved settings mean the entry belongs to a different enable. It is handed back as
        // it was, so that marks meant for one record never land on another.
        if (!entry || entry->settings != saved)
            return current;
        for (const QString& name : names)
            if (!entry->forced.contains(name))
                entry->forced << name;
        return entryOf(*entry);
    }, &error);
    if (!written)
        _log(QStringLiteral("Could not write the restore journal (%1); the system proxy is left as it is").arg(error));
    return written;
}

std::optional<QString> SystemProxy::writeBackProblem(const ProxySettings& saved)
{
    // Values that will be deleted need no check, as there is no type or data to reproduce. The
    // first problem found is enough to refuse the switch.
    for (const auto& [name, value] : saved.restoreValues())
        if (value)
            if (const std::optional<QString> problem = InternetSettings::writeProblem(name, value->type, value->data))
                return QStringLiteral("%1 could not be written back exactly: %2").arg(name, *problem);
    return std::nullopt;
}

// Keeps a code and a reason for the last refused enable. enable() clears it at the start, so an
// old refusal is not mistaken for the result of a new attempt.
void SystemProxy::refuse(const char* code, const QString& reason)
{
    _refusal = Refusal{QString::fromLatin1(code), reason};
    _log(QStringLiteral("System proxy left unchanged: ") + reason);
}

bool SystemProxy::recordSwitchOffAtExit()
{
    // With a journal that cannot be judged, or with no entry, there is nothing to mark and the
    // answer is true.
    if (!journalKnown())
        return true;
    const std::optional<Recorded> entry = recorded();
    if (!entry)
        return true;
    // ProxyEnable is no longer owed, so what stands there now is the user's value. False tells the
    // caller that switching it off would take that value away.
    if (!entry->pending.contains(proxyEnableName))
        return false;
    return markForced(entry->settings, {proxyEnableName});
}

bool SystemProxy::recordSavedValuesForExit()
{
    // Without saved settings there is nothing for the exit to write back, and the flag below stays
    // unset so that recoverWithoutEntry() keeps working normally.
    if (!_saved)
        return true;
    // Set even if the recording below fails: from here on recoverWithoutEntry() switches nothing
    // off, leaving the field to the exit's write-back.
    _exitWriteBack = true;
    if (recorded())
        return true;
    QString error;
    if (recordInJournal(_switchedPort, *_saved, &error)) {
        _log(QStringLiteral("The restore journal had lost the user's proxy settings; recorded them again for the exit"));
        return true;
    }
    _log(QStringLiteral("Could not record the user's proxy settings for the exit (%1); only the exit's write-back gives "
                        "them back")
             .arg(error));
    return false;
}

void SystemProxy::keepPending(const ProxySettings& saved, const QStringList& unsettled)
{
    if (!_journal)
        return;
    _journal->update(QString::fromLatin1(journalKind), [&](std::optional<Json> current) -> std::optional<Json> {
        std::optional<Recorded> entry = current ? recordedIn(*current) : std::nullopt;
        // Replaced by a later enable meanwhile: that one is the current entry.
        if (!entry || entry->settings != saved)
            return current;
        // The list can only shrink here. If ProxyEnable and ProxyServer were owed and only
        // ProxyServer is unsettled, ProxyServer remains; a name that was already settled does not
        // come back even if it is passed in.
        entry->pending.removeIf([&unsettled](const QString& name) { return !unsettled.contains(name); });
        // Nothing owed any more: returning no value from the update takes the entry out of the
        // journal.
        if (entry->pending.isEmpty())
            return std::nullopt;
        return entryOf(*entry);
    });
}

// ---------------------------------------------------------------- reading and enabling

QCoro::Task<SystemProxy::Readout> SystemProxy::readCurrentSettings(Millis timeout)
{
    // Holds a reference across the waits so that the object outlives its own coroutine even if the
    // last outside owner lets go. The other coroutines here do the same, and it requires the
    // object to be owned by a shared_ptr.
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    const InternetSettings registry = settings();
    // Side by side: the four queries start at once.
    auto enableRead = registry.read(proxyEnableName, timeout);
    auto serverRead = registry.read(proxyServerName, timeout);
    auto pacRead = registry.read(autoConfigUrlName, timeout);
    auto overrideRead = registry.read(proxyOverrideName, timeout);
    // All four results are collected before any is judged, so a failed first read does not return
    // while the others are still under way.
    const InternetSettings::Reading enable = co_await std::move(enableRead);
    const InternetSettings::Reading server = co_await std::move(serverRead);
    const InternetSettings::Reading pac = co_await std::move(pacRead);
    const InternetSettings::Reading bypass = co_await std::move(overrideRead);
    const QList<std::pair<QString, InternetSettings::Reading>> readings{
        {proxyEnableName, enable}, {proxyServerName, server}, {autoConfigUrlName, pac}, {proxyOverrideName, bypass}};
    Readout readout;
    // One failed read discards the whole readout. A partial result would show the unread value as
    // absent, and a later restore would delete what the user has there.
    for (const auto& [name, reading] : readings)
        if (reading.failed()) {
            readout.error = QStringLiteral("could not read %1 (%2)").arg(name, reading.error);
            readout.inexact = reading.inexact;
            co_return readout;
        }
    ProxySettings current;
    current.proxyEnable = enable.number;
    current.proxyServer = server.text;
    current.autoConfigUrl = pac.text;
    current.proxyOverride = bypass.text;
    // Values that do not exist get no exact form, and that gap is what valueOf() later reports as
    // absent.
    for (const auto& [name, reading] : readings)
        if (reading.status == InternetSettings::ReadStatus::found)
            current.exact.insert(name, ProxySettings::Value{reading.type, reading.data});
    readout.settings = current;
    co_return readout;
}

QCoro::Task<SystemProxy::Readout> SystemProxy::settingsToSave(int port)
{
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    // The registry holds this client's values at this point. Reading it again would save them as
    // the user's and lose the real ones.
    if (_systemProxyActive && _saved) {
        _log(QStringLiteral("System proxy already switched by this client; keeping the settings saved before"));
        co_return Readout{_saved, {}, false};
    }
    Readout readout = co_await self->readCurrentSettings(_timings.regTimeout);
    if (!readout.settings) {
        self->_log(QStringLiteral("Error enabling system proxy: %1; the system proxy is left unchanged").arg(readout.error));
        co_return readout;
    }
    ProxySettings& current = *readout.settings;
    const std::optional<Recorded> entry = self->recorded();
    // The port switched to is this run's engine, which listens there now.
    QSet<int> ports = co_await self->clientPorts(current);
    ports.insert(port);
    // The old entry is out of date when its ProxyServer is still owed but the registry shows
    // neither the saved server nor one of ours. With a saved server of proxy:8080 and other:3128
    // there now, someone has chosen anew, and the registry is saved as it stands.
    const bool serverSetAnew = entry && entry->pending.contains(proxyServerName)
        && !inPlace(entry->settings, proxyServerName, current) && !self->holdsOurs(proxyServerName, current, entry, ports);
    if (entry && !serverSetAnew) {
        // A restore that did not get everything back: each value it still owes that holds ours
        // is the user's from the entry, the rest is the user's as it is now.
        const ProxySettings earlier = withExactValues(entry->settings);
        bool kept = false;
        for (const QString& name : ProxySettings::valueNames())
            if (entry->pending.contains(name) && self->holdsOurs(name, current, entry, ports)) {
                copyValue(current, earlier, name);
                kept = true;
            }
        if (kept)
            self->_log(QStringLiteral("System proxy still holds this client's values; keeping the user's settings from the "
                                      "restore journal"));
        co_return readout;
    }
    // Goes on only when there is no entry and the server is still ours. A server set anew is never
    // one of ours, so with an entry present the readout is returned unchanged.
    if (entry || !current.proxyServer || !isClientProxyValue(*current.proxyServer, ports))
        co_return readout;
    // The registry still shows this client's own proxy of this run: that is no setting of
    // the user's.
    self->_log(QStringLiteral("System proxy still points at this client; saving it as switched off"));
    // Saving our own address would make the next restore point the system at a port that may be
    // dead by then. AutoConfigURL and ProxyOverride stay as read, since no record says what they
    // were before. Both the plain fields and the exact forms are changed to keep them in step.
    current.proxyEnable = 0;
    current.proxyServer.reset();
    current.exact.insert(proxyEnableName, dwordZero);
    current.exact.remove(proxyServerName);
    co_return readout;
}

QCoro::Task<bool> SystemProxy::switchTo(int port)
{
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    const InternetSettings registry = settings();
    const Millis timeout = _timings.regTimeout;
    auto enableWrite = registry.setNumber(proxyEnableName, 1, timeout);
    auto serverWrite = registry.setText(proxyServerName, QStringLiteral("127.0.0.1:%1").arg(port), timeout);
    auto pacDelete = registry.remove(autoConfigUrlName, timeout);
    auto overrideWrite = registry.setText(proxyOverrideName, QStringLiteral("<local>"), timeout);
    // All four commands are awaited even if the first fails, so none is still writing when the
    // caller reacts. Only ProxyEnable and ProxyServer decide the result; the other two outcomes
    // are not looked at.
    const InternetSettings::Write enabled = co_await std::move(enableWrite);
    const InternetSettings::Write server = co_await std::move(serverWrite);
    co_await std::move(pacDelete);
    co_await std::move(overrideWrite);
    if (enabled.exitCode != 0 || server.exitCode != 0) {
        self->_log(QStringLiteral("Failed to set system proxy (enable=%1, server=%2)").arg(enabled.exitCode).arg(server.exitCode));
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> SystemProxy::enable(int port)
{
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    _refusal.reset();
    try {
        const Readout read = co_await self->settingsToSave(port);
        if (!read.settings) {
            // Only a value that was read but cannot be represented exactly becomes a refusal with
            // a code. Other read failures have been logged by settingsToSave() and simply return
            // false.
            if (read.inexact)
                self->refuse(notRestorableCode, read.error);
            co_return false;
        }
        const ProxySettings& toSave = *read.settings;
        // Found before the switch: a value that cannot go back exactly is never replaced.
        if (const std::optional<QString> problem = writeBackProblem(toSave)) {
            self->refuse(notRestorableCode, *problem);
            co_return false;
        }
        // On disk before anything is switched: a crash from here on still gives them back.
        QString error;
        if (!self->recordInJournal(port, toSave, &error)) {
            self->refuse(notRecordedCode, QStringLiteral("the restore journal could not be written (%1)").arg(error));
            co_return false;
        }
        SystemProxyOwnership::noteSwitchedTo(port);
        // Set before the switch, because a switch that fails halfway has already changed values
        // and restore() needs something to write back. The active flag follows only after success,
        // so settingsToSave() does not take a failed switch for a finished one.
        self->_saved = toSave;
        self->_switchedPort = port;
        if (!co_await self->switchTo(port))
            co_return false;
        self->_systemProxyActive = true;
        self->_log(QStringLiteral("System proxy enabled: 127.0.0.1:%1").arg(port));
        co_return true;
    } catch (const std::exception& error) {
        self->_log(QStringLiteral("Error enabling system proxy: ") + errorText(error));
        co_return false;
    }
}

// ---------------------------------------------------------------- restore

QCoro::Task<bool> SystemProxy::writeBack(ProxySettings saved, QStringList names, QDeadlineTimer deadline, bool* ranOutOfTime)
{
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    const InternetSettings registry = settings();
    // One after another, each with the type and data it had, all within the deadline.
    bool allSucceeded = true;
    // Goes on after a failure, so one stubborn value does not keep the others from being given
    // back.
    for (const auto& [name, value] : saved.restoreValues()) {
        if (!names.contains(name))
            continue;
        // Worked out anew for each value: time used by an earlier command is missing from the next
        // one's share.
        const Millis timeout = self->commandTimeout(deadline);
        // The caller's flag is only ever set here, never cleared, so a shortage in the first of
        // two passes is still known after the second.
        if (timeout <= Millis(0)) {
            self->_log(QStringLiteral("Could not write back %1: no time left").arg(name));
            *ranOutOfTime = true;
            allSucceeded = false;
            continue;
        }
        InternetSettings::Write written;
        if (value)
            written = co_await registry.setValue(name, value->type, value->data, timeout);
        else
            written = co_await registry.remove(name, timeout);
        if (!written.succeeded) {
            self->_log(QStringLiteral("Could not write back %1: %2").arg(name, written.error));
            if (written.error.contains(QLatin1String("timed out")))
                *ranOutOfTime = true;
        }
        allSucceeded = allSucceeded && written.succeeded;
    }
    co_return allSucceeded;
}

// Writes the names back, reads all four again and settles value by value: a value in place
// leaves the journal; at a replay so does one the user has changed since. What did not take
// is written once more while the writes' bound allows.
QCoro::Task<SystemProxy::Settled> SystemProxy::writeAndVerify(ProxySettings saved, QStringList names, QDeadlineTimer writesBy,
                                                              QDeadlineTimer allBy, bool userChangesSettle)
{
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    Settled settled;
    QStringList unsettled;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // The result is not used: what counts is the read-back below, which shows what really
        // stands in the registry whatever a command reported. Only the time flag is carried on.
        co_await self->writeBack(saved, names, writesBy, &settled.ranOutOfTime);
        const Millis readTimeout = self->commandTimeout(allBy);
        // Reads run against the later deadline, so writes that used up their own bound still leave
        // time for checking. When that is gone too, the journal entry stays untouched and all
        // values it owed remain owed.
        if (readTimeout <= Millis(0)) {
            self->_log(QStringLiteral("Proxy restore not verified: no time left to read the values back"));
            co_return settled;
        }
        const Readout readout = co_await self->readCurrentSettings(readTimeout);
        if (!readout.settings) {
            self->_log(QStringLiteral("Proxy restore not verified: ") + readout.error);
            co_return settled;
        }
        settled.now = readout.settings;
        // Fetched again on each pass, after the waits, because the entry may have been replaced or
        // reduced in the meantime.
        const std::optional<Recorded> entry = self->recorded();
        const QSet<int> ports = co_await self->clientPorts(*readout.settings);
        unsettled.clear();
        for (const QString& name : ProxySettings::valueNames()) {
            // Already settled according to the journal, so a different value there now is the
            // user's later change and must not be counted as a failed restore.
            if (entry && entry->settings == saved && !entry->pending.contains(name))
                continue;
            if (inPlace(saved, name, *readout.settings))
                continue;
            // Applies to replays only. A value that is neither the saved one nor ours was changed
            // by the user and counts as settled; on a normal restore the same value stays
            // unsettled and is written again.
            if (userChangesSettle && !self->holdsOurs(name, *readout.settings, entry, ports))
                continue;
            unsettled << name;
        }
        // Narrows the second pass to what did not take: if only ProxyOverride is still wrong, only
        // ProxyOverride is written. Unsettled names the caller never asked for are not added; they
        // just stay in the journal.
        names.removeIf([&unsettled](const QString& name) { return !unsettled.contains(name); });
        if (names.isEmpty() || attempt == 2 || self->commandTimeout(writesBy) <= Millis(0))
            break;
        self->_log(QStringLiteral("Proxy values not back after their write-back: %1; writing them once more")
                       .arg(names.join(QStringLiteral(", "))));
    }
    if (!unsettled.isEmpty())
        self->_log(QStringLiteral("Proxy values not back yet: %1; kept in the restore journal").arg(unsettled.join(QStringLiteral(", "))));
    // Also called with an empty list, and that is what removes the finished entry.
    self->keepPending(saved, unsettled);
    settled.allBack = unsettled.isEmpty();
    co_return settled;
}

QCoro::Task<bool> SystemProxy::restore()
{
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    bool restored = false;
    try {
        if (!_saved) {
            // The switch never saved anything (its read failed): writing defaults now would
            // delete what the user has.
            _log(QStringLiteral("Warning: no saved proxy settings to restore"));
        } else {
            // Two deadlines from the same start: the writes share the restore bound, and one
            // command timeout on top is reserved for the read-back.
            const QDeadlineTimer writesBy(_timings.restoreBound);
            const QDeadlineTimer allBy(_timings.restoreBound + _timings.regTimeout);
            const Settled settled =
                co_await self->writeAndVerify(*_saved, ProxySettings::valueNames(), writesBy, allBy, false);
            restored = settled.allBack;
            if (restored)
                self->_log(QStringLiteral("Proxy settings restored"));
            else
                self->_log(QStringLiteral("Warning: failed to restore proxy settings"));
        }
    } catch (const std::exception& error) {
        self->_log(QStringLiteral("Error restoring proxy settings: ") + errorText(error));
    }
    // Cleared whether or not the restore worked. From here on, values that did not come back are
    // known only through the journal entry.
    self->_systemProxyActive = false;
    self->_saved.reset();
    co_return restored;
}

// ---------------------------------------------------------------- force disable and clean-up

// Switches off what still holds ours while ProxyServer names one of our ports; a value given
// back already, or the user's own, is never touched, nor a name outside `names`. What it
// changes is marked in the journal first, so a replay still writes the user's values over it;
// a mark that cannot be written leaves everything as it is.
QCoro::Task<void> SystemProxy::disableOurValues(std::optional<ProxySettings> now, QDeadlineTimer deadline, QStringList names)
{
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    const InternetSettings registry = settings();
    // A caller that has just read the values passes them in and saves a round of queries. Without
    // them they are read here, within whatever time is left.
    if (!now) {
        const Millis timeout = self->commandTimeout(deadline);
        Readout readout{std::nullopt, QStringLiteral("no time left")};
        if (timeout > Millis(0))
            readout = co_await self->readCurrentSettings(timeout);
        if (!readout.settings) {
            self->_log(QStringLiteral("Error force disabling proxy: ") + readout.error);
            co_return;
        }
        // From here on the decision rests on this one snapshot; the values are not read again
        // before the changes.
        now = readout.settings;
    }
    // ProxyServer is the gate for all four names. If it does not name a port of ours nothing is
    // changed, even if ProxyEnable is 1 or ProxyOverride is "<local>", since a user's own proxy
    // setup can look just like that.
    const QSet<int> ports = co_await self->clientPorts(*now);
    // The user's own proxy setting is never removed.
    if (!holdsSwitchValue(proxyServerName, *now, ports))
        co_return;
    const std::optional<Recorded> entry = self->recorded();
    // Without a record, "<local>" is as much the Windows default as ours.
    if (!self->journalKnown()) {
        self->_log(QStringLiteral("The restore journal could not be read: the system proxy is taken as this client's only on a "
                                  "port of this run or one nothing listens on, and ProxyOverride is left as it is"));
        names.removeAll(proxyOverrideName);
    }
    QStringList toChange;
    for (const QString& name : ProxySettings::valueNames()) {
        if (!names.contains(name))
            continue;
        // Skips what has been given back. If the user had ProxyEnable at 1, a 1 there now is
        // already the saved value, so only the server and whatever else is still ours get switched
        // off.
        if (entry && (!entry->pending.contains(name) || inPlace(entry->settings, name, *now)))
            continue;
        if (holdsSwitchValue(name, *now, ports) && !holdsForcedValue(name, *now))
            toChange << name;
    }
    // The marks go to disk before the first change. Otherwise a crash in between would leave a 0
    // that a later replay takes for the user's own and keeps.
    if (entry && !self->markForced(entry->settings, toChange))
        co_return;
    bool allSucceeded = true;
    for (const QString& name : toChange) {
        // When time runs out the remaining changes are only counted as failed, with no command
        // started for them.
        const Millis timeout = self->commandTimeout(deadline);
        InternetSettings::Write written;
        if (timeout <= Millis(0))
            written.error = QStringLiteral("no time left");
        else if (name == proxyEnableName)
            written = co_await registry.setNumber(name, 0, timeout);
        else
            written = co_await registry.remove(name, timeout);
        allSucceeded = written.succeeded && allSucceeded;
    }
    if (!allSucceeded)
        self->_log(QStringLiteral("Warning: reg proxy disable had non-fatal errors"));
    self->_log(QStringLiteral("System proxy forcefully disabled"));
}

QCoro::Task<void> SystemProxy::forceDisable(QStringList names)
{
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    try {
        _log(QStringLiteral("Force disabling system proxy..."));
        // Two passes at once could undo each other: this one might delete a value the other has
        // just given back.
        if (_undoRunning) {
            // The clean-up or replay under way reads its values back and switches off what
            // still holds ours itself, within its own bound.
            _log(QStringLiteral("System proxy restore in progress; it disables what it cannot give back"));
            co_return;
        }
        // Five command timeouts cover the whole pass, read and changes together; at 2 s per
        // command that is 10 s in all.
        co_await self->disableOurValues(std::nullopt, QDeadlineTimer(_timings.regTimeout * 5), names);
    } catch (const std::exception& error) {
        self->_log(QStringLiteral("Error force disabling proxy: ") + errorText(error));
    }
}

QCoro::Task<void> SystemProxy::cleanupOnDisconnect()
{
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    if (!_systemProxyActive) {
        // TUN mode: only a proxy value of this client's is switched off.
        co_await self->forceDisable();
        co_return;
    }
    if (!_saved) {
        co_await self->restore(); // says why nothing is written
        co_return;
    }
    // One bound for the whole clean-up, shared by write-back, read-back and forced disable. The
    // write deadline is the smaller of the two bounds, so with 8 s for restoring and 5 s for
    // cleaning up, the writes end at 5 s as well.
    const QDeadlineTimer allBy(_timings.cleanupBound);
    const QDeadlineTimer writesBy(std::min(_timings.restoreBound, _timings.cleanupBound));
    // A copy, because the member is reset further down and may change during the waits.
    const ProxySettings saved = *_saved;
    // Makes forceDisable() and the replays stand back until it is cleared at the end. Both waiting
    // sections catch their exceptions so that control still reaches that point.
    _undoRunning = true;
    Settled settled;
    try {
        settled = co_await self->writeAndVerify(saved, ProxySettings::valueNames(), writesBy, allBy, false);
    } catch (const std::exception& error) {
        self->_log(QStringLiteral("Error restoring proxy settings: ") + errorText(error));
    }
    self->_systemProxyActive = false;
    self->_saved.reset();
    if (settled.allBack) {
        self->_log(QStringLiteral("Proxy settings restored"));
    } else {
        // If the read-back failed there is no snapshot to pass on, and disableOurValues() reads
        // the values itself in the time that remains. The journal entry is kept in either case, so
        // a later replay can still give the user's values back.
        if (settled.ranOutOfTime)
            self->_log(QStringLiteral("Proxy restore timed out"));
        self->_log(QStringLiteral("Warning: failed to restore proxy settings"));
        // Only what still holds ours, read just now: the values given back stay as they are.
        self->_log(QStringLiteral("Force disabling system proxy..."));
        try {
            co_await self->disableOurValues(settled.now, allBy, ProxySettings::valueNames());
        } catch (const std::exception& error) {
            self->_log(QStringLiteral("Error force disabling proxy: ") + errorText(error));
        }
    }
    self->_undoRunning = false;
}

// ---------------------------------------------------------------- journal replay

RestoreJournal::Kind SystemProxy::journalHandlers()
{
    // Each handler holds this reference, so the object stays alive for as long as the handlers are
    // kept.
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    RestoreJournal::Kind kind;
    kind.name = QString::fromLatin1(journalKind);
    kind.replay = [self](Json entry) { return self->replayEntry(std::move(entry)); };
    kind.recoverUnrecorded = [self] { return self->recoverWithoutEntry(); };
    kind.replayUntrusted = [self](Json entry) { return self->replayUntrustedEntry(std::move(entry)); };
    return kind;
}

QCoro::Task<void> SystemProxy::recoverWithoutEntry()
{
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    // The exit is writing the user's values back without waiting: a switch-off now would race
    // it and, with nothing recorded, lose them for good.
    if (_exitWriteBack) {
        _log(QStringLiteral("System proxy: the exit is writing the user's settings back; nothing is switched off"));
        co_return;
    }
    co_await self->forceDisable();
}

QCoro::Task<bool> SystemProxy::replayEntry(Json entry)
{
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    // While the proxy is active its values are meant to be in place, and during a clean-up another
    // pass is writing them. False leaves the entry for a later replay.
    if (_systemProxyActive || _undoRunning) {
        _log(QStringLiteral("Restore journal: the system proxy is in use by this run; its entry is kept"));
        co_return false;
    }
    // An entry that cannot be parsed holds no settings to give back. What remains possible is to
    // switch off a proxy that is ours, after which the entry counts as dealt with.
    const std::optional<Recorded> entryRead = recordedIn(entry);
    if (!entryRead) {
        _log(QStringLiteral("Restore journal: the system proxy entry is unreadable, ignored"));
        co_await self->forceDisable();
        co_return true;
    }
    const Readout readout = co_await self->readCurrentSettings(_timings.regTimeout);
    if (!readout.settings) {
        self->_log(QStringLiteral("Restore journal: could not read the system proxy (%1); the entry is kept").arg(readout.error));
        co_return false;
    }
    const ProxySettings& now = *readout.settings;
    const ProxySettings& saved = entryRead->settings;
    // The ports of the entry replayed, which may come from an earlier run's journal at another
    // name than this run's: a recorded port nothing listens on now is still ours.
    QSet<int> ports;
    if (_ownsOnlyUnattendedPorts) {
        ports = co_await self->clientPorts(now);
    } else {
        // Takes the ports from the entry handed in rather than through clientPorts(), which would
        // look into this object's own journal. This run's ports are added without asking whether
        // something listens on them.
        const QSet<int> unattended =
            co_await SystemProxyOwnership::unattendedPorts(now.proxyServer.value_or(QString()), entryRead->ports);
        ports = SystemProxyOwnership::portsOfThisRun() | unattended;
    }
    // A proxy server the user (or another program) has set since makes the whole setting
    // theirs: nothing of it is written.
    const bool serverOwed = entryRead->pending.contains(proxyServerName);
    // Stops only while the server is still owed. Once it has been given back, a different server
    // is the user's later change and the remaining values are still judged one by one.
    if (serverOwed && !inPlace(saved, proxyServerName, now) && !self->holdsOurs(proxyServerName, now, entryRead, ports)) {
        QList<int> ours = ports.values();
        std::sort(ours.begin(), ours.end());
        QStringList named;
        for (const int port : ours)
            named << QString::number(port);
        self->_log(QStringLiteral("Restore journal: the system proxy has been set anew since (ProxyServer now \"%1\"; "
                                  "ports counted as ours: %2); nothing to restore")
                       .arg(now.proxyServer.value_or(QString()), named.isEmpty() ? QStringLiteral("none") : named.join(QStringLiteral(", "))));
        co_return true;
    }
    // Two kinds of owed value are left out: those already as saved, and those the user has changed
    // since. With ProxyEnable still 1 from the switch but ProxyOverride edited by the user, only
    // ProxyEnable is written.
    QStringList toWrite;
    for (const QString& name : entryRead->pending)
        if (!inPlace(saved, name, now) && self->holdsOurs(name, now, entryRead, ports))
            toWrite << name;
    if (toWrite.isEmpty()) {
        self->_log(QStringLiteral("Restore journal: the user's proxy settings are in place; nothing to restore"));
        // No name is unsettled, so the matching entry in this object's journal is removed.
        self->keepPending(saved, {});
        co_return true;
    }
    self->_log(QStringLiteral("Restore journal: an earlier run left the system proxy on 127.0.0.1:%1; restoring the "
                              "user's settings (%2)")
                   .arg(entryRead->port)
                   .arg(toWrite.join(QStringLiteral(", "))));
    // The result decides the entry's fate: false means something is still owed and a later replay
    // may try again.
    co_return co_await self->giveBack(saved, toWrite);
}

QCoro::Task<bool> SystemProxy::giveBack(ProxySettings saved, QStringList toWrite)
{
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    self->_undoRunning = true;
    const QDeadlineTimer allBy(_timings.cleanupBound);
    const QDeadlineTimer writesBy(std::min(_timings.restoreBound, _timings.cleanupBound));
    Settled settled;
    try {
        // True here lets the user's changes settle a value, unlike on a disconnect: time has
        // passed since the switch, and a foreign value is more likely a choice than a failed
        // write.
        settled = co_await self->writeAndVerify(saved, toWrite, writesBy, allBy, true);
        // The forced disable may look at all four names although fewer were to be written, because
        // it skips what is in place or not ours. The result stays false even if it succeeds:
        // switched off is not given back.
        if (settled.allBack)
            self->_log(QStringLiteral("Proxy settings restored"));
        else
            co_await self->disableOurValues(settled.now, allBy, ProxySettings::valueNames());
    } catch (const std::exception& error) {
        self->_log(QStringLiteral("Error restoring proxy settings: ") + errorText(error));
    }
    self->_undoRunning = false;
    co_return settled.allBack;
}

// Nothing in the entry is an order: the user's values it holds go back over a proxy that is
// provably ours (a loopback port of the engine's that nothing listens on), value by value where
// the value still holds what the switch writes; otherwise only our dead proxy is switched off,
// as without any journal.
QCoro::Task<void> SystemProxy::replayUntrustedEntry(Json entry)
{
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    if (_systemProxyActive || _undoRunning) {
        _log(QStringLiteral("Restore journal: the system proxy is in use by this run; the entry is left"));
        co_return;
    }
    // The parsed entry is not acted on until the registry has been read, since it is the registry
    // that shows whether the proxy is still ours.
    const std::optional<Recorded> entryRead = recordedIn(entry);
    const Readout readout = co_await self->readCurrentSettings(_timings.regTimeout);
    if (!readout.settings) {
        self->_log(QStringLiteral("Restore journal: could not read the system proxy (%1); nothing is changed").arg(readout.error));
        co_return;
    }
    const ProxySettings& now = *readout.settings;
    // Has to be set before the ports are worked out, because it limits clientPorts() to ports
    // nothing listens on and makes holdsOurs() ignore the entry's forced marks. giveBack() depends
    // on it as well, so it stays set until that is done.
    self->_ownsOnlyUnattendedPorts = true;
    const QSet<int> ports = co_await self->clientPorts(now);
    if (!entryRead || !holdsSwitchValue(proxyServerName, now, ports)) {
        if (entryRead)
            self->_log(QStringLiteral("Restore journal: the system proxy is not provably this client's now; the user's settings "
                                      "the entry names are not written"));
        // Does what would happen with no entry at all, including standing back while the exit
        // writes its values. The port limit is still in force during this call and is lifted only
        // afterwards.
        co_await self->recoverWithoutEntry();
        self->_ownsOnlyUnattendedPorts = false;
        co_return;
    }
    // Completes a record without exact forms, so that inPlace() can also compare with what the
    // user literally had.
    const ProxySettings saved = withExactValues(entryRead->settings);
    QStringList toWrite;
    // Goes through all four names instead of the entry's pending list, so the entry cannot decide
    // which values are looked at. A value is written only if the registry itself shows it as ours.
    for (const QString& name : ProxySettings::valueNames())
        if (!inPlace(saved, name, now) && self->holdsOurs(name, now, entryRead, ports))
            toWrite << name;
    self->_log(QStringLiteral("Restore journal: the system proxy is still this client's dead loopback proxy; writing back the "
                              "user's settings the entry holds (%1)")
                   .arg(toWrite.join(QStringLiteral(", "))));
    const bool allBack = co_await self->giveBack(saved, toWrite);
    self->_log(allBack ? QStringLiteral("Restore journal: gave the user's proxy settings back from the entry (%1)")
                             .arg(toWrite.join(QStringLiteral(", ")))
                       : QStringLiteral("Restore journal: the user's proxy settings from the entry did not all come back; "
                                        "what still held ours is switched off"));
    self->_ownsOnlyUnattendedPorts = false;
}
