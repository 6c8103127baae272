#pragma once

#include "base/Timings.h"
#include "services/engine/network/ProxySettings.h"
#include "services/engine/network/RestoreJournal.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class CommandRunner;
class InternetSettings;

// The Windows system proxy of system-proxy mode: points the per-user Internet Settings at one
// of the engine's loopback HTTP listeners and puts back what the user had.
//
// The user's four values are saved in memory and, before anything is switched, in the restore
// journal (kind "systemProxy": the ports, the values, which of them still owe their restore and
// which the forced disable changed), so that a crashed run can still give them back at the next
// start. A value that already names one of the client's loopback ports is never saved as the
// user's: the journal's earlier values are kept, else "switched off". A read that failed
// switches nothing, and a restore without saved values writes nothing.
//
// Every undo is checked by reading the values back: a value leaves the journal only once it is
// verified in place, or, at a replay, once the user has changed it since. A value counts as
// still ours when it holds what this client wrote (ProxyEnable 1, ProxyServer naming one of our
// ports, no AutoConfigURL, ProxyOverride "<local>"), or what the forced disable wrote where the
// journal says the forced disable changed it; anything else there is the user's. The forced
// disable acts only while ProxyServer still names one of our ports, and changes only values
// that still hold ours, never one already given back.
//
// Nothing is switched without its record: when the journal cannot be written, or a value of
// the user's could not be written back exactly (read inexactly, or too long for reg.exe's
// command line), the enable changes nothing and says why (refusal()), and the connect fails.
// A write-back that did not take is written once more within the step's bound.
//
// Without a readable journal a loopback proxy on a port the engine may move to is ours only
// while nothing listens there (SystemProxyOwnership), and ProxyOverride is never touched:
// "<local>" alone is the Windows default as much as this client's. A port the journal recorded
// is ours at a replay only while nothing listens on it (our engines have ended by then): another
// program's proxy there is that program's. An entry of a journal the client cannot prove its
// own gives back the user's values it holds (any program of the user could write them alike)
// only over a proxy that is provably ours, a loopback port the engine may use that nothing
// listens on; its "forced" list is never read: there, while ProxyServer names such a port, a
// value that holds what a switch-off leaves (ProxyEnable 0, no value) is ours as well.
//
// Every write-back and switch-off writes ProxyServer last (ProxySettings::valueNames), the
// value that proves the proxy ours: cut short at any step, what it has not written yet is still
// provably ours to the next start, whatever it makes of the journal.
//
// Coroutines keep the object alive while they run; the clean-up and every command it runs end
// within the clean-up's own bound.
class SystemProxy : public std::enable_shared_from_this<SystemProxy>
{
public:
    using Log = std::function<void(const QString& message)>;

    static constexpr auto journalKind = "systemProxy";
    // The connect's error codes when the enable refused to switch.
    static constexpr auto notRecordedCode = "system_proxy_not_recorded";
    static constexpr auto notRestorableCode = "system_proxy_not_restorable";

    struct Refusal
    {
        QString code;   // notRecordedCode or notRestorableCode
        QString reason; // for the log and the connect's failure
    };

    struct Timings
    {
        Millis regTimeout{2000};
        Millis restoreBound{6000}; // the write-back's commands, one after another
        Millis cleanupBound{9500}; // the whole disconnect step: write-back, read-back, forced disable
    };

    SystemProxy(std::shared_ptr<CommandRunner> runner, std::shared_ptr<RestoreJournal> journal, Log log);

    void setTimings(Timings timings) { _timings = timings; }
    const Timings& timings() const { return _timings; }

    // System-proxy mode is in force (the connect sets it after its attempt; the disconnect
    // clears it).
    bool isActive() const { return _systemProxyActive; }
    void setActive(bool active) { _systemProxyActive = active; }
    // The user's values from before the switch, while they are kept.
    const std::optional<ProxySettings>& saved() const { return _saved; }

    QCoro::Task<bool> enable(int port);       // _enableSystemProxy
    // Why the last enable switched nothing and the connect must not go on; nothing after an
    // enable that switched or whose switch merely failed.
    const std::optional<Refusal>& refusal() const { return _refusal; }
    QCoro::Task<bool> restore();              // _restoreSystemProxy
    // _forceDisableSystemProxy; never throws. Only the values named may change (the start-up's
    // orphan step leaves AutoConfigURL and ProxyOverride alone).
    QCoro::Task<void> forceDisable(QStringList names = ProxySettings::valueNames());
    QCoro::Task<void> cleanupOnDisconnect();  // _cleanupSystemProxyOnDisconnect

    // The journal kind whose replay writes back each saved value that still holds ours and
    // keeps what it could not verify; without a readable entry it force-disables.
    RestoreJournal::Kind journalHandlers();

    // Before the exit switches ProxyEnable off on its own: the switch is marked in the journal
    // as the forced disable's, so a replay still writes the user's value over it. False when
    // it must stay as it is: the value was given back already, or the mark could not be
    // written. True when the journal holds nothing of the user's to protect.
    bool recordSwitchOffAtExit();
    // The journal holds a readable system-proxy entry: the replay writes its values back.
    bool hasJournalEntry() const { return recorded().has_value(); }
    // At the exit, while this process holds the user's values: a journal that lost them (it
    // cannot be read, or its entry is gone or unreadable) gets a fresh entry holding them, so
    // that the exit's replay writes them back and reads them back, and what it cannot verify
    // the next start gives back. From then on the exit's own write-back of those values may
    // be under way: nothing switches the proxy off blindly against it. False when the journal
    // could not be written.
    bool recordSavedValuesForExit();

    // "127.0.0.1:<port>" with one of the ports (the whole number, not a prefix of it).
    static bool isClientProxyValue(const QString& proxyServer, const QSet<int>& ports);
    // The proxy server names a port this run switched to or the journal recorded
    // (SystemProxyOwnership).
    static QCoro::Task<bool> isOwnProxyValue(QString proxyServer, const RestoreJournal& journal);

private:
    struct Recorded
    {
        int port = 0;          // the last one switched to
        QSet<int> ports;       // every port an enable recorded since the entry began
        ProxySettings settings;
        QStringList pending;   // the values not yet verified back
        QStringList forced;    // the values the forced disable changed
    };

    // The four values as they are now (each with its exact type and data); nothing, with why,
    // when one could not be read.
    struct Readout
    {
        std::optional<ProxySettings> settings;
        QString error;
        bool inexact = false; // a value is there that could not be read or written back exactly
    };

    // What a write-back and its read-back achieved.
    struct Settled
    {
        bool allBack = false;          // nothing left to restore
        bool ranOutOfTime = false;     // a write timed out or found no time left
        std::optional<ProxySettings> now; // the read-back, when it answered
    };

    QCoro::Task<Readout> settingsToSave(int port);
    void refuse(const char* code, const QString& reason);
    QCoro::Task<Readout> readCurrentSettings(Millis timeout);
    QCoro::Task<bool> switchTo(int port);
    QCoro::Task<bool> writeBack(ProxySettings saved, QStringList names, QDeadlineTimer deadline, bool* ranOutOfTime);
    QCoro::Task<Settled> writeAndVerify(ProxySettings saved, QStringList names, QDeadlineTimer writesBy, QDeadlineTimer allBy,
                                        bool userChangesSettle);
    QCoro::Task<void> disableOurValues(std::optional<ProxySettings> now, QDeadlineTimer deadline, QStringList names);
    QCoro::Task<bool> replayEntry(Json entry);
    // The entry of a journal the client cannot prove its own.
    QCoro::Task<void> replayUntrustedEntry(Json entry);
    // Writes the saved values over those that still hold ours, reads them back and switches off
    // what did not come back; true when all are back.
    QCoro::Task<bool> giveBack(ProxySettings saved, QStringList toWrite);
    // The replay's step when the journal cannot be read.
    QCoro::Task<void> recoverWithoutEntry();
    bool recordInJournal(int port, const ProxySettings& settings, QString* error);
    // False when the mark could not be written: nothing may then be changed.
    bool markForced(const ProxySettings& saved, const QStringList& names);
    // Why a saved value could not be written back exactly; nothing when each can.
    static std::optional<QString> writeBackProblem(const ProxySettings& saved);
    // The names still owed a restore, for the entry that holds `saved`; none left: the entry goes.
    void keepPending(const ProxySettings& saved, const QStringList& unsettled);
    std::optional<Recorded> recorded() const;
    static std::optional<Recorded> recordedIn(const Json& entry);
    static Json entryOf(const Recorded& recorded);
    // The loopback ports that make the proxy server of `now` the client's (SystemProxyOwnership).
    QCoro::Task<QSet<int>> clientPorts(ProxySettings now) const;
    static QCoro::Task<QSet<int>> clientPortsFor(const RestoreJournal* journal, QString proxyServer);
    // The journal (and its system-proxy entry) can be read: the values it names are known.
    bool journalKnown() const;
    // The value holds what this client wrote: the switch's, or the forced disable's where the
    // entry says the forced disable changed it.
    bool holdsOurs(const QString& name, const ProxySettings& now, const std::optional<Recorded>& entry,
                   const QSet<int>& ports) const;
    Millis commandTimeout(const QDeadlineTimer& deadline) const;
    InternetSettings settings() const;

    std::shared_ptr<CommandRunner> _runner;
    std::shared_ptr<RestoreJournal> _journal;
    Log _log;
    Timings _timings;
    bool _systemProxyActive = false;
    bool _undoRunning = false; // a clean-up or replay that settles the values itself
    bool _exitWriteBack = false; // the exit writes the saved values back, without waiting
    // Only a loopback port the engine may use that nothing listens on is ours, and no forced
    // mark counts: the replay of a journal the client cannot prove its own.
    bool _ownsOnlyUnattendedPorts = false;
    int _switchedPort = 0;       // the port of the last switch, while _saved is held
    std::optional<ProxySettings> _saved; // _savedProxyEnable, _savedProxyServer, _savedAutoConfigUrl, _savedProxyOverride
    std::optional<Refusal> _refusal;
};
