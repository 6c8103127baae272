/*
 * Collects used bytes and reports them to the backend in chunks, from a jittered timer or from
 * forceSync. A report passes the checks in _mayReportNow, waits a random delay, takes its chunk
 * out of _pendingBytes and goes out under an id; a failure puts the bytes back and may cause one
 * retry. _isSyncing admits one report at a time, and _unsettled remembers a chunk whose fate is
 * unknown so that it can be sent again under the same id. These are plain members without locks,
 * so calls belong on one thread.
 */
#include "services/account/UsageReporter.h"

#include "base/Async.h"
#include "base/Clock.h"
#include "base/Console.h"
#include "base/LogText.h"
#include "logging/StartupLog.h"
#include "models/User.h"
#include "services/backend/ApiService.h"

#include <QRandomGenerator>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <exception>

namespace {

void say(const QString& line)
{
    Console::print(line);
}

void sayAndRecord(const QString& line)
{
    Console::print(line);
    StartupLog::write(line);
}

using LogText::flag;

QString num(qint64 value)
{
    return QString::number(value);
}

using LogText::errorText;

bool isTrue(const Json& object, const char* key)
{
    const auto read = JsonUtil::readBoolean(object, key);
    return read.ok() && read.value;
}

QString newReportId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Matches words anywhere in the text, ignoring case. The text may come from an exception, the
// time-out message in _send or the backend's own message: "Connection Reset by peer" matches,
// "unknown" does not.
bool looksTransient(const QString& errorText)
{
    static const char* const transientWords[] = {"handshake",         "connection terminated",
                                                 "connection reset",  "connection closed",
                                                 "timeout",           "timed out",
                                                 "socket",            "network"};
    const QString lowered = errorText.toLower();
    return std::any_of(std::begin(transientWords), std::end(transientWords),
                       [&](const char* word) { return lowered.contains(QLatin1String(word)); });
}

} // namespace

UsageReporter::UsageReporter(Account account, QObject* parent) : QObject(parent), _account(std::move(account))
{
    setRandomSource(nullptr);
}

void UsageReporter::setRandomSource(RandomSource source)
{
    // A null source installs the default generator. A source must return a value below its bound;
    // the default answers 0 for a bound of 0, so bounded is not called with an empty range.
    if (!source)
        source = [](quint32 bound) { return bound == 0 ? 0u : QRandomGenerator::global()->bounded(bound); };
    _random = std::move(source);
}

void UsageReporter::addPending(qint64 bytes)
{
    _pendingBytes += bytes;
    say("[UserService] Total pending bytes to sync: " + num(_pendingBytes));
}

// ---------------------------------------------------------------------------------------
// The report timer

bool UsageReporter::isTimerActive() const
{
    return _timer && _timer->isActive();
}

std::optional<Millis> UsageReporter::timerPeriod() const
{
    if (!isTimerActive())
        return std::nullopt;
    return _timer->intervalAsDuration();
}

// The jitter is drawn once per start, so the period holds until the timer is stopped and started
// again. A call while it runs changes nothing.
void UsageReporter::startTimer()
{
    if (isTimerActive())
        return;
    // A draw of 0 to 60 becomes -30 to +30 steps. With a base of 300 s and a step of 2 s, a draw
    // of 10 gives -20 and a period of 260 s.
    const qint64 jitter = qint64(_random(61)) - 30;
    const Millis period = _timings.usageSyncBase + jitter * _timings.usageSyncJitterStep;
    const QString jitterText = (jitter > 0 ? QStringLiteral("+") : QString()) + num(jitter);
    say("[GFW] Usage sync timer with enhanced variable interval: base=" + num(_timings.usageSyncBase.count() / 1000)
        + "s, actual=" + num(period.count() / 1000) + "s (jitter: " + jitterText + ")");
    StartupLog::write("[USAGE_SYNC_WINDOWS] Starting usage sync timer with enhanced GFW evasion ("
                      + num(period.count() / 1000) + "s interval, jitter: " + num(jitter) + ", ±20%)");
    if (!_timer) {
        _timer = new QTimer(this);
        connect(_timer, &QTimer::timeout, this, &UsageReporter::_onTimer);
    }
    // A large negative jitter could bring the period to zero or below, and a zero interval would
    // fire on every pass of the event loop.
    _timer->setInterval(std::max(period, Millis(1)));
    _timer->start();
}

void UsageReporter::stopTimer()
{
    if (_timer)
        _timer->stop();
}

void UsageReporter::_onTimer()
{
    const std::shared_ptr<User> user = _account.currentUser();
    say("[UserService] Usage sync timer fired. Pending bytes: " + num(_pendingBytes) + ", Auth token: "
        + (_account.authToken() ? QStringLiteral("YES") : QStringLiteral("NO")));
    if (user && user->speedThrottled) {
        // Flips on each tick of a throttled account, so every second tick goes on to report.
        // Starting from false, the first is skipped, the second sends, the third is skipped.
        _skipThrottledTick = !_skipThrottledTick;
        if (_skipThrottledTick) {
            say(QStringLiteral("[GFW] Throttled user: skipping this sync tick (reduces GFW detection risk)"));
            StartupLog::write(QStringLiteral("[USAGE_SYNC_WINDOWS] Throttled: skipping tick (GFW evasion)"));
            return;
        }
    } else {
        // Back to the start, so a later throttled spell again begins with a skipped tick.
        _skipThrottledTick = false;
    }
    Async::fireAndForget(sync(false, 0));
}

// ---------------------------------------------------------------------------------------
// One report

QCoro::Task<> UsageReporter::forceSync()
{
    // The timer stays stopped afterwards; startTimer has to be called for periodic reports to go
    // on. The grace period is bypassed, but a report already running still makes this one return
    // without sending.
    stopTimer();
    co_await sync(true, 0);
}

// Returns 0 up to but not including the spread, or including it when asked: a spread of 500 ms
// gives 0 to 499, or 0 to 500. An empty spread gives 0 without a draw.
qint64 UsageReporter::_draw(Millis spread, bool inclusive)
{
    const qint64 bound = spread.count() + (inclusive ? 1 : 0);
    if (bound <= 0)
        return 0;
    return qint64(_random(quint32(bound)));
}

// Changes nothing, so refused bytes stay in _pendingBytes for a later call. The order of the tests
// decides which reason is logged.
bool UsageReporter::_mayReportNow(bool bypassGracePeriod)
{
    const bool hasUser = bool(_account.currentUser());
    if (!hasUser || _pendingBytes < 1) {
        const QString state = "currentUser=" + flag(hasUser) + ", pendingBytes=" + num(_pendingBytes);
        say("[UserService] Skipping sync: " + state);
        sayAndRecord("[USAGE_SYNC_WINDOWS] Skipping: " + state);
        return false;
    }
    const std::optional<QString> token = _account.authToken();
    if (!token || token->isEmpty()) {
        say("[UserService] ⚠️ No auth token for usage sync - pending bytes will be retried: " + num(_pendingBytes)
            + " bytes");
        sayAndRecord("[USAGE_SYNC_WINDOWS] ERROR: No auth token, pending=" + num(_pendingBytes));
        return false;
    }
    if (!bypassGracePeriod && !_account.canPerformSync()) {
        if (const auto remaining = _account.graceRemainingMs()) {
            const QString line = "[GFW_GRACE] Sync deferred: grace period active (" + num(*remaining) + "ms remaining)";
            say(line);
            StartupLog::write(line + ", pending bytes: " + num(_pendingBytes));
        } else {
            say(QStringLiteral("[GFW_GRACE] Sync blocked: VPN connection not yet established"));
            StartupLog::write("[GFW_GRACE] Sync blocked: VPN not established, pending bytes: " + num(_pendingBytes));
        }
        return false;
    }
    if (_isSyncing) {
        say(QStringLiteral("[UserService] Sync already in progress, skipping concurrent call"));
        StartupLog::write(QStringLiteral("[USAGE_SYNC_WINDOWS] Sync already in progress, skipping"));
        return false;
    }
    return true;
}

QCoro::Task<> UsageReporter::sync(bool bypassGracePeriod, int retryAttempt)
{
    say(QStringLiteral("[UserService] === _syncUsageToServer() CALLED ==="));
    StartupLog::write("[USAGE_SYNC_WINDOWS] _syncUsageToServer() called at " + Clock::current().now().toIsoString()
                      + (retryAttempt >= 1 ? " (retry #" + num(retryAttempt) + ")" : QString()));
    if (!_mayReportNow(bypassGracePeriod))
        co_return;

    // Nothing suspends between the check and this line, so two overlapping calls cannot both pass.
    _isSyncing = true;
    // Clears the flag on every way out, including an early co_return and an exception; a flag left
    // set would block all later reports.
    struct ClearSyncing
    {
        bool& flag;
        ~ClearSyncing() { flag = false; }
    } clearSyncing{_isSyncing};

    co_await Async::sleep(_timings.reportDelayBase + Millis(_draw(_timings.reportDelaySpread, false)));
    say(QStringLiteral("[GFW] ✓ Delay injection complete"));

    // The user may have gone or the bytes been taken while we waited.
    const std::optional<QString> token = _account.authToken();
    if (!_account.currentUser() || _pendingBytes < 1 || !token || token->isEmpty())
        co_return;
    const Report report = _nextReport();
    // Taken out after _nextReport, which compares against the full total, and before sending, so
    // bytes added during the request are counted apart. With 25 pending and a chunk of 10, 15
    // remain, and a failure brings back 25.
    _pendingBytes -= report.bytes;
    _unsettled = report;
    co_await _send(report, _pendingBytes, retryAttempt, bypassGracePeriod);
}

UsageReporter::Report UsageReporter::_nextReport()
{
    // Under its id a chunk must stay the same: only while its bytes are all still pending can
    // it go out again as it was (a negative count may have taken some back meanwhile).
    if (_unsettled && _unsettled->bytes <= _pendingBytes) {
        // With 10 bytes unconfirmed and 25 pending, the same 10 go out again under their old id.
        // With 8 pending that chunk can no longer be repeated, and a new report is made below.
        StartupLog::write("[USAGE_SYNC_WINDOWS] Resending unconfirmed report " + _unsettled->id);
        return *_unsettled;
    }
    return Report{newReportId(), std::min(_pendingBytes, maxChunkBytes)};
}

QCoro::Task<> UsageReporter::_send(Report report, qint64 remaining, int retryAttempt, bool bypassGracePeriod)
{
    // User and token are used without a test because sync checked both right before this call. The
    // shared pointer keeps the user alive across the waits below.
    const std::shared_ptr<User> user = _account.currentUser();
    const QString token = *_account.authToken();
    const qint64 chunk = report.bytes;
    bool idIsNumber = false;
    qint64 userId = user->id.toLongLong(&idIsNumber);
    if (!idIsNumber)
        userId = 0;
    // Free and basic accounts are reported as not high speed; any other is high speed unless
    // throttled.
    const bool highSpeed = (user->isFreeUser() || user->isBasicUser()) ? false : !user->speedThrottled;
    _logSending(chunk, remaining, userId, highSpeed, user->speedThrottled);

    std::optional<Json> answer;
    QString failure;
    try {
        answer = co_await _reportWithinBound(token, report, highSpeed, userId);
        // The word timeout in this text is what makes looksTransient allow a retry.
        if (!answer)
            failure = "timeout: no answer to the usage report within " + num(_timings.reportTimeout.count()) + "ms";
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // Settled before the bytes go back, so the next report already knows whether the old id may be
    // used.
    _settle(answer);

    if (!answer) {
        say("[UserService] Error syncing usage: " + failure);
        sayAndRecord("[USAGE_SYNC_WINDOWS] ERROR: " + failure);
        _giveBack(chunk, bypassGracePeriod, retryAttempt, failure);
        co_return;
    }
    if (!isTrue(*answer, "success")) {
        const Json* message = JsonUtil::find(*answer, "message");
        const bool hasMessage = message && !message->is_null();
        const QString shown = hasMessage ? JsonUtil::textOf(*message) : QStringLiteral("null");
        say("[UserService] Failed to sync usage: " + shown);
        sayAndRecord("[USAGE_SYNC_WINDOWS] FAILED: " + shown);
        // Without a message the text is "unknown", which matches no transient word, so no retry
        // follows and the bytes wait for a later report.
        _giveBack(chunk, bypassGracePeriod, retryAttempt, hasMessage ? shown : QStringLiteral("unknown"));
        co_return;
    }

    say("[UserService] ✓ Data usage synced successfully: " + num(chunk) + " bytes, isHighSpeed: " + flag(highSpeed));
    sayAndRecord("[USAGE_SYNC_WINDOWS] SUCCESS: bytesToSync=" + num(chunk) + ", isHighSpeed=" + flag(highSpeed));
    _applyServerThrottling(*answer);
    if (_pendingBytes > 0) {
        const qint64 delay = _timings.interChunkDelayBase.count() + _draw(_timings.interChunkDelaySpread, true);
        const QString line = "[GFW_BATCH] Inter-chunk delay: " + num(delay) + "ms before next batch";
        say(line);
        StartupLog::write(line + " (pending: " + num(_pendingBytes) + " bytes)");
        // Still inside sync, so _isSyncing stays set and holds off the next report for this time.
        // The remaining bytes are not sent here; they go with a later call.
        co_await Async::sleep(Millis(delay));
    }
}

// The sum of chunk and remaining restores the total from before the chunk was taken: 10 sent with
// 15 left is logged as 10/25.
void UsageReporter::_logSending(qint64 chunk, qint64 remaining, qint64 userId, bool highSpeed, bool throttled)
{
    const bool batched = remaining > 0;
    if (batched) {
        say("[GFW_BATCH] Sync batched: sending " + num(chunk) + "/" + num(chunk + remaining) + " bytes, "
            + num(remaining) + " pending for next cycle");
        StartupLog::write("[GFW_BATCH] Sync batched: sending " + num(chunk) + " bytes (of " + num(chunk + remaining)
                          + " total), pending=" + num(remaining));
    }
    say("[UserService] Syncing " + num(chunk) + " bytes (of " + num(chunk + remaining) + " total) to server for user "
        + num(userId));
    say("[USAGE_SYNC_WINDOWS] SENDING: bytesToSync=" + num(chunk) + ", userId=" + num(userId)
        + ", remaining=" + num(remaining) + ", batched=" + flag(batched));
    StartupLog::write("[USAGE_SYNC_WINDOWS] SENDING: bytesToSync=" + num(chunk) + ", userId=" + num(userId)
                      + ", isHighSpeed=" + flag(highSpeed) + ", remaining=" + num(remaining)
                      + ", batched=" + flag(batched));
    say("[USAGE_SYNC_WINDOWS] isHighSpeed=" + flag(highSpeed) + ", speedThrottled=" + flag(throttled));
}

void UsageReporter::_giveBack(qint64 chunk, bool bypassGracePeriod, int retryAttempt, const QString& errorText)
{
    _pendingBytes += chunk;
    // Started without waiting: the retry sleeps first, which lets the present sync end and clear
    // _isSyncing. Awaited here, it would find the flag still set and be refused.
    Async::fireAndForget(retryIfTransient(bypassGracePeriod, retryAttempt, errorText));
}

// A success settles the chunk, and so does any answer that came from the backend over HTTP:
// it has decided, and a backend that kept that answer under the id would hand it back for
// ever. Without an answer (time-out, or a connection that failed: no status) the chunk may
// or may not have been counted, and it keeps its id.
void UsageReporter::_settle(const std::optional<Json>& answer)
{
    if (answer && (isTrue(*answer, "success") || JsonUtil::find(*answer, "statusCode")))
        _unsettled.reset();
}

QCoro::Task<std::optional<Json>> UsageReporter::_reportWithinBound(QString token, Report report, bool highSpeed,
                                                                   qint64 userId)
{
    // The client lives as long as its call, which may outlast our bound.
    auto api = std::make_shared<ApiService>();
    // Everything the call needs is a parameter, because a coroutine keeps its parameters in its
    // frame, while lambda captures would go with the lambda object.
    auto call = [](std::shared_ptr<ApiService> client, QString t, qint64 bytes, bool h, qint64 id,
                   QString reportId) -> QCoro::Task<Json> {
        co_return co_await client->updateUsage(std::move(t), bytes, h, id, std::move(reportId));
    };
    std::optional<Json> answer = co_await Async::withTimeout(
        call(api, std::move(token), report.bytes, highSpeed, userId, report.id), _timings.reportTimeout);
    if (!answer) {
        // Abort the request before its bytes count as pending again: a late success of this
        // one would otherwise be reported a second time by the retry.
        api->dispose();
    }
    co_return answer;
}

// Switches throttling on, not off. The flag may stand under data or at the top level; an account
// already marked is left alone, so a repeated announcement does not call userThrottled again.
void UsageReporter::_applyServerThrottling(const Json& answer)
{
    const Json* data = JsonUtil::find(answer, "data");
    const bool announced = (data && data->is_object() && isTrue(*data, "is_throttled")) || isTrue(answer, "is_throttled");
    const std::shared_ptr<User> user = _account.currentUser();
    if (!announced || !user || user->speedThrottled)
        return;
    say(QStringLiteral("[UserService] Server activated throttling, applying locally"));
    say(QStringLiteral("[USAGE_SYNC_WINDOWS] Server activated throttling"));
    user->speedThrottled = true;
    _account.userThrottled();
}

QCoro::Task<> UsageReporter::retryIfTransient(bool bypassGracePeriod, int retryAttempt, QString errorText)
{
    // One retry at most: it calls sync with attempt 1, and a failure there ends at this test.
    if (retryAttempt >= 1 || !looksTransient(errorText))
        co_return;
    const qint64 delay = _timings.retryDelayBase.count() + _draw(_timings.retryDelaySpread, false);
    StartupLog::write("[USAGE_SYNC_WINDOWS] Transient failure (" + errorText + ") — immediate retry in " + num(delay)
                      + "ms");
    co_await Async::sleep(Millis(delay));
    // Goes through all the checks again, as the account, token or pending bytes may have changed
    // in the delay. The attempt number is fixed at 1, and the grace period is treated as in the
    // first try.
    co_await sync(bypassGracePeriod, 1);
}
