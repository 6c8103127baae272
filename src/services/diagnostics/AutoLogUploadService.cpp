/*
 * Schedules and performs the upload of a diagnostic report. initialize() supplies the address, the
 * token and the stored on/off choice; the start-up and connect events then arm a single-shot
 * timer, and its timeout runs upload(). That coroutine builds the report, sends it, removes it
 * after a confirmed success and signals the outcome. Without a prior initialize() a timer can
 * still be armed, but its upload ends at once and emits no signal.
 */
#include "services/diagnostics/AutoLogUploadService.h"

#include "base/Async.h"
#include "base/Console.h"
#include "base/SecretRedaction.h"
#include "services/backend/ApiService.h"
#include "services/diagnostics/LogCollector.h"
#include "storage/PreferenceStore.h"

#include <QTimer>

namespace {
const QString enabledKey = QStringLiteral("auto_log_upload_enabled");

void say(const QString& message)
{
    Console::print("AutoLogUpload: " + message);
}
} // namespace

AutoLogUploadService& AutoLogUploadService::instance()
{
    // Held by a pointer that is not deleted, so no destructor runs while the process tears down
    // its statics.
    static AutoLogUploadService* const _instance = new AutoLogUploadService();
    return *_instance;
}

AutoLogUploadService::AutoLogUploadService()
    : _apiService(std::make_unique<ApiService>()),
      _buildReport([](QString email) { return LogCollector::collectLogs(std::move(email)); }),
      _removeReport([](QString path) { return LogCollector::deleteLogFile(std::move(path)); })
{
}

AutoLogUploadService::~AutoLogUploadService() = default;

void AutoLogUploadService::setReportSteps(ReportBuilder build, ReportRemover remove)
{
    _buildReport = std::move(build);
    _removeReport = std::move(remove);
}

PreferenceStore& AutoLogUploadService::preferences() const
{
    return _preferences ? *_preferences : PreferenceStore::instance();
}

bool AutoLogUploadService::isArmed() const
{
    return _uploadTimer && _uploadTimer->isActive();
}

QCoro::Task<void> AutoLogUploadService::initialize(QString email, std::optional<QString> token)
{
    _email = email;
    _token = std::move(token);
    // Uploading is on unless a stored choice says otherwise.
    _isEnabled = preferences().getBool(enabledKey).value_or(true);
    // The token stays out of the log on purpose.
    say("Initialized (enabled: " + QString(_isEnabled ? "true" : "false") + ", user: " + email + ")");
    co_return;
}

void AutoLogUploadService::onAppStartup()
{
    if (_isEnabled)
        arm(_timings.startupDelay, "App startup, will upload log in 30 seconds");
}

void AutoLogUploadService::onConnectButtonClicked()
{
    if (_isEnabled)
        arm(_timings.connectDelay, "Connect clicked, will upload log in 60 seconds");
}

void AutoLogUploadService::arm(Millis delay, const QString& announcement)
{
    // Replaces a waiting upload. A connect click 10 s after start-up drops the upload due at 30 s
    // and sets one for 70 s, with the default delays.
    cancel();
    say(announcement);
    _uploadTimer = new QTimer(this);
    _uploadTimer->setSingleShot(true);
    // Never early: "60 s after the click" is a promise the tests hold it to.
    _uploadTimer->setTimerType(Qt::PreciseTimer);
    QTimer* const timer = _uploadTimer;
    connect(timer, &QTimer::timeout, this, [this, timer] {
        // Clears the member only if it still points at this timer, so a newer one is not lost.
        // Afterwards isArmed() is false and cancel() cannot touch the timer that has fired.
        if (_uploadTimer == timer)
            _uploadTimer = nullptr;
        timer->deleteLater();
        Async::fireAndForget(upload());
    });
    timer->start(delay);
}

void AutoLogUploadService::cancel()
{
    if (!_uploadTimer)
        return;
    // Stops only an upload that is still waiting; one already started by the timer runs on.
    _uploadTimer->stop();
    _uploadTimer->deleteLater();
    _uploadTimer = nullptr;
}

QCoro::Task<void> AutoLogUploadService::setEnabled(bool enabled)
{
    _isEnabled = enabled;
    preferences().setBool(enabledKey, enabled);
    say(QString("Auto upload ") + (enabled ? "enabled" : "disabled"));
    // The stored choice alone would not stop a timer armed earlier, since upload() does not check
    // it again.
    if (!enabled)
        cancel();
    co_return;
}

void AutoLogUploadService::dispose()
{
    cancel();
    _apiService->dispose();
}

QCoro::Task<void> AutoLogUploadService::upload()
{
    if (!_email)
        co_return;
    // Copied, because initialize() may replace the member while this coroutine is suspended.
    const QString email = *_email;
    bool uploaded = false;
    try {
        uploaded = co_await uploadReport(email);
    } catch (const std::exception& error) {
        // A transport text may quote what was sent; the token never reaches the log.
        QString text = SecretRedaction::redactText(QString::fromUtf8(error.what()));
        // Replacing an empty text would insert the marker between all characters of the message,
        // so an empty token is skipped.
        if (_token && !_token->isEmpty())
            text.replace(*_token, SecretRedaction::marker);
        say("Upload error: " + text);
    }
    // Emitted after a caught failure too, with false.
    emit uploadFinished(uploaded);
}

QCoro::Task<bool> AutoLogUploadService::uploadReport(QString email)
{
    say("Uploading log...");
    const std::optional<QString> file = co_await _buildReport(email);
    if (!file)
        co_return false;
    // Read after the report is built, so a token that changed during the build is the one sent.
    const std::optional<QString> token = _token;
    const Json answer = co_await _apiService->uploadLog(*file, token);
    // Only a JSON true confirms the upload; a missing field, or the text "true", does not.
    const bool confirmed = answer.is_object() && answer.value("success", Json(false)) == Json(true);
    if (!confirmed)
        co_return false;
    say("Upload success");
    // Comes after the confirmation, so a report that was refused or failed to send stays on disk.
    co_await _removeReport(*file);
    co_return true;
}
