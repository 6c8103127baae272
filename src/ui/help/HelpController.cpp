/*
 * Runs the help tab's actions as coroutines that report back through properties and signals.
 * loadFaqs, upload and deepScan each note the controller in a QPointer before they wait, and
 * afterwards check it and _onScreen before touching any member, since the controller may have been
 * left or destroyed meanwhile. ApiCall counts the backend calls in progress, so that the client is
 * closed either by leave() or by the last call to end after it. Exceptions are caught and become
 * the error message or a snack bar.
 */
#include "ui/help/HelpController.h"

#include "BuildConfig.h"
#include "base/Console.h"
#include "platform/PlatformContext.h"
#include "platform/UrlLauncher.h"
#include "services/backend/ApiService.h"
#include "ui/help/DiagnosticReportSource.h"
#include "ui/help/FaqFilter.h"

#include <QPointer>
#include <QUrl>
#include <exception>

namespace {
// A missing member and one that is not text both give no value, while an empty text is returned as
// it stands; callers that mind the difference must test for it.
std::optional<QString> textMember(const Json& map, const char* key)
{
    if (map.is_object() && map.contains(key) && map[key].is_string())
        return JsonUtil::toQString(map[key].get<std::string>());
    return std::nullopt;
}

// Needs a real boolean: an answer with "success" as 1 or "true" counts as failed.
bool succeeded(const Json& answer)
{
    return answer.is_object() && answer.contains("success") && answer["success"].is_boolean() &&
           answer["success"].get<bool>();
}

int count(const Json& results, const char* key)
{
    return results.contains(key) && results[key].is_array() ? int(results[key].size()) : 0;
}
} // namespace

HelpController::Deployment HelpController::Deployment::fromBuildConfig()
{
    // Filled by position, so the order must follow the members of Deployment: link, handle, e-mail
    // address.
    return {QString::fromUtf8(BuildConfig::supportChatLink), QString::fromUtf8(BuildConfig::supportChatHandle),
            QString::fromUtf8(BuildConfig::placeholderEmail)};
}

namespace {
// Built on first use, so it can be set and read whatever the order in which static objects are
// initialised.
HelpController::DefaultSeams& defaultSeams()
{
    static HelpController::DefaultSeams seams;
    return seams;
}
} // namespace

// Must run before a view creates its controller: the constructor copies what is installed at that
// moment, and existing controllers do not notice a later change.
void HelpController::setDefaultSeams(DefaultSeams seams)
{
    defaultSeams() = std::move(seams);
}

// The report source is made anew for each controller. Without an installed factory it is null, and
// without a session reader _session is empty; upload() copes with both.
HelpController::HelpController(QObject* parent)
    : HelpController(std::make_shared<ApiService>(),
                     defaultSeams().reportSource ? defaultSeams().reportSource() : nullptr, defaultSeams().session,
                     PlatformContext::current().urlLauncher, Deployment::fromBuildConfig(),
                     DeepDiagnostic::Options::fromEnvironment(), parent)
{
}

HelpController::HelpController(std::shared_ptr<ApiService> api, std::shared_ptr<DiagnosticReportSource> reports,
                               SessionReader session, std::shared_ptr<UrlLauncher> launcher, Deployment deployment,
                               DeepDiagnostic::Options scanOptions, QObject* parent)
    : QObject(parent)
    , _api(std::move(api))
    , _reports(std::move(reports))
    , _session(std::move(session))
    , _launcher(std::move(launcher))
    , _deployment(std::move(deployment))
    , _scanOptions(std::move(scanOptions))
{
}

HelpController::~HelpController()
{
    // Does nothing if the view has already called it.
    leave();
}

void HelpController::leave()
{
    if (!_onScreen)
        return;
    // Final: nothing sets it back to true, so a controller that was left starts no further fetch,
    // upload or scan.
    _onScreen = false;
    // A call still running keeps its own reference and ends with its answer; closing the
    // transport under it would leave it waiting for good.
    if (_api && _apiCallsRunning == 0)
        _api->dispose();
}

HelpController::ApiCall::ApiCall(HelpController* owner) : _owner(owner)
{
    ++_owner->_apiCallsRunning;
}

// The last call to end after leave() closes the client. With an FAQ fetch and an upload running at
// leave(), the first to finish brings the count from 2 to 1 and the second to 0, which disposes.
// While the view is on screen, 0 leaves the client open for the next call. If the controller is
// gone, there is no count left to keep.
HelpController::ApiCall::~ApiCall()
{
    if (!_owner)
        return;
    if (--_owner->_apiCallsRunning == 0 && !_owner->_onScreen && _owner->_api)
        _owner->_api->dispose();
}

// Exactly "zh": any other code, "zh-CN" included, gives English texts and English FAQs.
bool HelpController::chinese() const
{
    return _languageCode == QLatin1String("zh");
}

// The language is passed in rather than read here, so that upload() and deepScan() can keep the
// one they started with even if it is switched while they wait.
QString HelpController::pick(bool zh, const char* english, const char* chineseText) const
{
    return QString::fromUtf8(zh ? chineseText : english);
}

void HelpController::setLanguageCode(const QString& code)
{
    if (code == _languageCode)
        return;
    _languageCode = code;
    emit changed();
    // The questions are the backend's in one language: a switch fetches them in the new one.
    if (_hasLoadedFaqs)
        loadFaqs();
}

void HelpController::setSearchQuery(const QString& query)
{
    if (query == _searchQuery)
        return;
    _searchQuery = query;
    // No filtering here: faqs() and emptyText() work from the new query when they are next read.
    emit changed();
}

Json HelpController::filteredFaqs() const
{
    return FaqFilter::filter(_faqs, _searchQuery);
}

QVariantList HelpController::faqs() const
{
    QVariantList out;
    for (const Json& entry : filteredFaqs()) {
        const QString question = FaqFilter::memberText(entry, "question");
        const QString answer = FaqFilter::memberText(entry, "answer");
        out.append(QVariantMap{{"question", question.isEmpty() ? QStringLiteral("Question") : question},
                               {"answer", answer.isEmpty() ? QStringLiteral("Answer") : answer}});
    }
    return out;
}

QString HelpController::emptyText() const
{
    return _searchQuery.isEmpty() ? QStringLiteral("No FAQs available")
                                  : "No results found for \"" + _searchQuery + "\"";
}

// One text serves both the upload and the deep scan: the latest call decides what is shown, and an
// empty text clears it.
void HelpController::setProgress(const QString& text)
{
    _progressText = text;
    emit changed();
}

void HelpController::start()
{
    if (_hasLoadedFaqs)
        return;
    // Set before the fetch, so a second start() during it does nothing. A failed fetch does not
    // reset it; retry() fetches again without asking this flag.
    _hasLoadedFaqs = true;
    loadFaqs();
}

QCoro::Task<> HelpController::loadFaqs()
{
    if (!_onScreen)
        co_return;
    QPointer<HelpController> self(this);
    // Numbers the fetches. If the language changes while fetch 1 runs, fetch 2 raises the counter
    // to 2; the answer to 1 then no longer matches and is dropped, and isLoading stays true until
    // 2 ends.
    const quint64 fetch = ++_faqFetches;
    _isLoading = true;
    _errorMessage.reset();
    emit changed();
    const QString language = chinese() ? QStringLiteral("zh") : QStringLiteral("en");
    // A reference held by the coroutine keeps the client alive through the wait, even if the
    // controller is destroyed.
    std::shared_ptr<ApiService> api = _api;
    std::optional<Json> answer;
    std::optional<QString> failure;
    try {
        // Its scope ends with the try block, so the call is no longer counted when the answer is
        // examined.
        const ApiCall call(this);
        answer = co_await api->getFAQs(language);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // A later fetch (a language switch meanwhile) owns the list.
    if (!self || !_onScreen || fetch != _faqFetches)
        co_return;
    // A failure, thrown or reported by the server, leaves the earlier entries in _faqs beside the
    // error message. A success without a "data" array empties the list.
    if (failure) {
        _errorMessage = *failure;
    } else if (succeeded(*answer)) {
        _faqs = answer->contains("data") && (*answer)["data"].is_array() ? (*answer)["data"] : Json::array();
    } else {
        _errorMessage = textMember(*answer, "message").value_or(QStringLiteral("Failed to load FAQs"));
    }
    _isLoading = false;
    emit changed();
}

void HelpController::openSupportChat()
{
    const QUrl link(_deployment.supportChatLink);
    // Evaluated from left to right: no launcher, a link that cannot be opened or a failed attempt
    // all lead to the message below.
    if (_launcher && _launcher->canOpen(link) && _launcher->open(link))
        return;
    if (_onScreen)
        emit snackBar(pick(chinese(), "Could not open Telegram", "无法打开 Telegram"), "error");
}

QCoro::Task<> HelpController::upload()
{
    if (!_onScreen)
        co_return;
    QPointer<HelpController> self(this);
    const bool zh = chinese();
    setProgress(pick(zh, "Collecting logs...", "正在收集日志..."));
    std::shared_ptr<DiagnosticReportSource> reports = _reports;
    std::shared_ptr<ApiService> api = _api;
    std::optional<QString> failure;
    try {
        const Session session = _session ? _session() : Session{};
        // Without a signed-in user the report is still built, under the deployment's placeholder
        // address.
        const QString email = session.email ? *session.email : _deployment.placeholderEmail;
        std::optional<QString> report;
        if (reports)
            report = co_await reports->collectLogs(email);
        if (!self || !_onScreen)
            co_return;
        // Also reached without a report source, since nothing has then filled in the report.
        if (!report) {
            setProgress({});
            emit snackBar(pick(zh, "Failed to collect logs", "日志收集失败"), "error");
            co_return;
        }
        setProgress(pick(zh, "Uploading logs...", "正在上传日志..."));
        // Declared outside the block so that the answer outlives ApiCall, which ends there:
        // deleting the report further down is not a backend call and must not be counted as one.
        std::optional<Json> uploaded;
        {
            const ApiCall call(this);
            uploaded = co_await api->uploadLog(*report, session.token);
        }
        const Json answer = std::move(*uploaded);
        if (!self || !_onScreen)
            co_return;
        setProgress({});
        if (succeeded(answer)) {
            co_await reports->deleteLogFile(*report);
            // Checked again because the deletion was another wait, during which the view may have
            // gone.
            if (self && _onScreen)
                emit snackBar(pick(zh, "Log uploaded successfully!", "日志上传成功！"), "success");
        } else {
            // The server's own words in the UI language where it sent them in Chinese too.
            const std::optional<QString> chinese = zh ? textMember(answer, "message_zh") : std::nullopt;
            // With the UI in Chinese, an empty "message_zh" and a "message" of "Too large", the
            // reason is "Too large"; with neither text it is the unknown-error one.
            const QString reason = chinese && !chinese->isEmpty()
                                       ? *chinese
                                       : textMember(answer, "message").value_or(pick(zh, "Unknown error", "未知错误"));
            emit snackBar(pick(zh, "Upload failed: ", "上传失败: ") + reason, "error");
        }
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // Handled after the try block, and only for a controller that still exists and is on screen;
    // otherwise the failure is dropped silently.
    if (failure && self && _onScreen) {
        setProgress({});
        emit snackBar(pick(zh, "Error: ", "错误: ") + *failure, "error");
    }
}

// Condenses the scan's map for the view. quorviaCount is the part of preferenceCount marked as
// ours, and a missing or non-integer duration becomes 0.
QVariantMap HelpController::scanSummary(const Json& results, const QString& report)
{
    int ours = 0;
    if (results.contains("preferenceFiles") && results["preferenceFiles"].is_array())
        for (const Json& file : results["preferenceFiles"])
            ours += file.is_object() && file.value("isQuorvia", false) ? 1 : 0;
    QStringList errors;
    if (results.contains("errors") && results["errors"].is_array())
        for (const Json& error : results["errors"])
            errors.append(error.is_string() ? JsonUtil::toQString(error.get<std::string>()) : QString());
    const qint64 duration = results.value("scanDurationMs", Json(0)).is_number_integer()
                                ? results.value("scanDurationMs", Json(0)).get<qint64>()
                                : 0;
    return {{"durationMs", duration},
            {"preferenceCount", count(results, "preferenceFiles")},
            {"quorviaCount", ours},
            {"dataFileCount", count(results, "recordStoreFiles")},
            {"lockCount", count(results, "lockFiles")},
            {"errors", errors},
            {"report", report}};
}

QCoro::Task<> HelpController::deepScan()
{
    if (!_onScreen)
        co_return;
    QPointer<HelpController> self(this);
    const bool zh = chinese();
    setProgress(pick(zh, "Scanning system files...", "正在扫描系统文件..."));
    std::optional<QString> failure;
    try {
        // A copy, since the call takes its options by move; _scanOptions stays intact for the next
        // scan.
        DeepDiagnostic::Options options = _scanOptions;
        const Json results = co_await DeepDiagnostic::runDeepScan(std::move(options));
        if (!self || !_onScreen)
            co_return;
        setProgress({});
        const QString report = DeepDiagnostic::formatResults(results);
        emit deepScanFinished(scanSummary(results, report));
        // Printed from a local after the signal, so this line needs nothing of the controller,
        // whatever a receiver did with it.
        Console::print(report);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure && self && _onScreen) {
        setProgress({});
        emit snackBar(pick(zh, "Scan error: ", "扫描错误: ") + *failure, "error");
    }
}
