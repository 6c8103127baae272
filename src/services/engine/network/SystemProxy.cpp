#include "services/engine/network/SystemProxy.h"

#include "base/Async.h"
#include "base/LogText.h"
#include "platform/windows/InternetSettings.h"
#include "services/engine/LocalPortSet.h"

#include <QRegularExpression>
#include <utility>

namespace {

const QString proxyEnableName = QStringLiteral("ProxyEnable");
const QString proxyServerName = QStringLiteral("ProxyServer");
const QString autoConfigUrlName = QStringLiteral("AutoConfigURL");
const QString proxyOverrideName = QStringLiteral("ProxyOverride");

using LogText::errorText;

// The value read is the one saved (both absent, or the same type and data).
bool sameValue(const InternetSettings::Reading& reading, const ProxySettings& saved, const QString& name)
{
    const bool present = reading.status == InternetSettings::ReadStatus::found;
    if (!saved.exact.isEmpty() || !saved.proxyServer) {
        const std::optional<ProxySettings::Value> value =
            saved.exact.contains(name) ? std::optional<ProxySettings::Value>(saved.exact.value(name)) : std::nullopt;
        if (!value)
            return !present;
        return present && reading.type == value->type && reading.data == value->data;
    }
    return present && reading.text == saved.proxyServer; // an entry of an older run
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
    static const QRegularExpression loopback(QStringLiteral("(?<![\\d.])127\\.0\\.0\\.1:(\\d+)"));
    for (const QRegularExpressionMatch& match : loopback.globalMatch(proxyServer)) {
        bool numeric = false;
        const int port = match.captured(1).toInt(&numeric);
        if (numeric && ports.contains(port))
            return true;
    }
    return false;
}

QSet<int> SystemProxy::clientPorts() const
{
    QSet<int> ports;
    const LocalPortSet& set = LocalPortSet::current();
    for (const LocalPortSet::Ports& family : {LocalPortSet::Ports(), set.defaults(), set.ports()})
        ports << family.socksPort << family.rateLimitPort << family.httpPort << family.rateLimitHttpPort
              << family.metricsPort;
    if (const std::optional<Recorded> entry = recorded())
        ports << entry->port;
    return ports;
}

std::optional<SystemProxy::Recorded> SystemProxy::recorded() const
{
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
    if (!port.ok() || port.value < 1 || port.value > 65535 || !settings)
        return std::nullopt;
    return Recorded{int(port.value), *settings};
}

void SystemProxy::recordInJournal(int port, const ProxySettings& settings)
{
    if (!_journal)
        return;
    Json entry = Json::object();
    entry["port"] = port;
    entry["saved"] = settings.toJson();
    QString error;
    if (!_journal->record(QString::fromLatin1(journalKind), entry, &error))
        _log(QStringLiteral("Warning: could not write the restore journal (%1); a crash now would leave the system proxy "
                            "switched on")
                 .arg(error));
}

// ---------------------------------------------------------------- enable

QCoro::Task<std::optional<ProxySettings>> SystemProxy::readCurrentSettings()
{
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    const InternetSettings registry = settings();
    const Millis timeout = _timings.regTimeout;
    // Side by side: the four queries start at once.
    auto enableRead = registry.read(proxyEnableName, timeout);
    auto serverRead = registry.read(proxyServerName, timeout);
    auto pacRead = registry.read(autoConfigUrlName, timeout);
    auto overrideRead = registry.read(proxyOverrideName, timeout);
    const InternetSettings::Reading enable = co_await std::move(enableRead);
    const InternetSettings::Reading server = co_await std::move(serverRead);
    const InternetSettings::Reading pac = co_await std::move(pacRead);
    const InternetSettings::Reading bypass = co_await std::move(overrideRead);
    const QList<std::pair<QString, InternetSettings::Reading>> readings{
        {proxyEnableName, enable}, {proxyServerName, server}, {autoConfigUrlName, pac}, {proxyOverrideName, bypass}};
    for (const auto& [name, reading] : readings)
        if (reading.failed()) {
            self->_log(QStringLiteral("Error enabling system proxy: could not read %1 (%2); the system proxy is left "
                                      "unchanged")
                           .arg(name, reading.error));
            co_return std::nullopt;
        }
    ProxySettings current;
    current.proxyEnable = enable.number;
    current.proxyServer = server.text;
    current.autoConfigUrl = pac.text;
    current.proxyOverride = bypass.text;
    for (const auto& [name, reading] : readings)
        if (reading.status == InternetSettings::ReadStatus::found)
            current.exact.insert(name, ProxySettings::Value{reading.type, reading.data});
    co_return current;
}

QCoro::Task<std::optional<ProxySettings>> SystemProxy::settingsToSave()
{
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    if (_systemProxyActive && _saved) {
        _log(QStringLiteral("System proxy already switched by this client; keeping the settings saved before"));
        co_return _saved;
    }
    std::optional<ProxySettings> current = co_await self->readCurrentSettings();
    if (!current)
        co_return std::nullopt;
    if (!current->proxyServer || !isClientProxyValue(*current->proxyServer, self->clientPorts()))
        co_return current;
    // The registry still shows this client's own proxy (a run that ended without its
    // restore): that is no setting of the user's.
    if (const std::optional<Recorded> entry = self->recorded()) {
        self->_log(QStringLiteral("System proxy still points at this client; keeping the user's settings from the "
                                  "restore journal"));
        co_return entry->settings;
    }
    self->_log(QStringLiteral("System proxy still points at this client; saving it as switched off"));
    current->proxyEnable = 0;
    current->proxyServer.reset();
    current->exact.insert(proxyEnableName, ProxySettings::Value{QStringLiteral("REG_DWORD"), QStringLiteral("0")});
    current->exact.remove(proxyServerName);
    co_return current;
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
    try {
        const std::optional<ProxySettings> toSave = co_await self->settingsToSave();
        if (!toSave)
            co_return false;
        // On disk before anything is switched: a crash from here on still gives them back.
        self->recordInJournal(port, *toSave);
        self->_saved = toSave;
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

QCoro::Task<bool> SystemProxy::writeBack(ProxySettings saved)
{
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    const InternetSettings registry = settings();
    const Millis timeout = _timings.regTimeout;
    // One after another, each with the type and data it had.
    bool allSucceeded = true;
    for (const auto& [name, value] : saved.restoreValues()) {
        InternetSettings::Write written;
        if (value)
            written = co_await registry.setValue(name, value->type, value->data, timeout);
        else
            written = co_await registry.remove(name, timeout);
        if (!written.succeeded)
            self->_log(QStringLiteral("Could not write back %1: %2").arg(name, written.error));
        allSucceeded = allSucceeded && written.succeeded;
    }
    co_return allSucceeded;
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
        } else if (co_await self->writeBack(*_saved)) {
            self->_log(QStringLiteral("Proxy settings restored"));
            if (self->_journal)
                self->_journal->clear(QString::fromLatin1(journalKind));
            restored = true;
        } else {
            self->_log(QStringLiteral("Warning: failed to restore proxy settings"));
        }
    } catch (const std::exception& error) {
        self->_log(QStringLiteral("Error restoring proxy settings: ") + errorText(error));
    }
    self->_systemProxyActive = false;
    self->_saved.reset();
    co_return restored;
}

// ---------------------------------------------------------------- force disable and clean-up

QCoro::Task<void> SystemProxy::forceDisable()
{
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    try {
        _log(QStringLiteral("Force disabling system proxy..."));
        const InternetSettings registry = settings();
        const Millis timeout = _timings.regTimeout;
        const InternetSettings::Reading server = co_await registry.read(proxyServerName, timeout);
        if (server.failed()) {
            self->_log(QStringLiteral("Error force disabling proxy: could not read ProxyServer (%1)").arg(server.error));
            co_return;
        }
        // The user's own proxy setting is never removed.
        if (!server.text || !isClientProxyValue(*server.text, self->clientPorts()))
            co_return;
        bool allSucceeded = (co_await registry.setNumber(proxyEnableName, 0, timeout)).succeeded;
        // One statement per await: GCC 12 miscompiles a co_await inside a && expression.
        for (const QString& name : {proxyServerName, autoConfigUrlName, proxyOverrideName}) {
            const InternetSettings::Write removed = co_await registry.remove(name, timeout);
            allSucceeded = removed.succeeded && allSucceeded;
        }
        if (!allSucceeded)
            self->_log(QStringLiteral("Warning: reg proxy disable had non-fatal errors"));
        self->_log(QStringLiteral("System proxy forcefully disabled"));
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
    const std::optional<bool> restored = co_await Async::withTimeout(self->restore(), _timings.restoreBound);
    if (!restored)
        self->_log(QStringLiteral("Proxy restore timed out"));
    if (!restored.value_or(false))
        co_await self->forceDisable();
}

// ---------------------------------------------------------------- journal replay

RestoreJournal::Kind SystemProxy::journalHandlers()
{
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    RestoreJournal::Kind kind;
    kind.name = QString::fromLatin1(journalKind);
    kind.replay = [self](Json entry) { return self->replayEntry(std::move(entry)); };
    kind.recoverUnrecorded = [self] { return self->forceDisable(); };
    return kind;
}

QCoro::Task<bool> SystemProxy::replayEntry(Json entry)
{
    const std::shared_ptr<SystemProxy> self = shared_from_this();
    if (_systemProxyActive) {
        _log(QStringLiteral("Restore journal: the system proxy is in use by this run; its entry is kept"));
        co_return false;
    }
    const std::optional<Recorded> entryRead = recordedIn(entry);
    if (!entryRead) {
        _log(QStringLiteral("Restore journal: the system proxy entry is unreadable, ignored"));
        co_await self->forceDisable();
        co_return true;
    }
    const InternetSettings::Reading server = co_await self->settings().read(proxyServerName, _timings.regTimeout);
    if (server.failed()) {
        self->_log(QStringLiteral("Restore journal: could not read the system proxy (%1); the entry is kept").arg(server.error));
        co_return false;
    }
    const bool ours = server.text && isClientProxyValue(*server.text, self->clientPorts());
    // A switch (or a restore) cut short may have changed the other values but not yet the
    // server: while the server is still the user's own, the saved values go back too.
    const bool serverStillSaved = sameValue(server, entryRead->settings, proxyServerName);
    if (!ours && !serverStillSaved) {
        self->_log(QStringLiteral("Restore journal: the system proxy no longer points at this client; nothing to restore"));
        co_return true;
    }
    self->_log(QStringLiteral("Restore journal: an earlier run left the system proxy on 127.0.0.1:%1; restoring the "
                              "user's settings")
                   .arg(entryRead->port));
    self->_saved = entryRead->settings;
    co_return co_await self->restore();
}
