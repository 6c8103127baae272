/*
 * Loads the news list and turns the answer into the state, error text and items that the view
 * binds to. A load reads the language and token from the app state, awaits either the injected
 * fetch or the backend, and passes the JSON to readAnswer(). The result is then published with one
 * changed() signal. A generation counter ties each answer to the load that asked for it, so
 * overlapping loads cannot overwrite newer results.
 */
#include "ui/news/NewsController.h"

#include "base/Async.h"
#include "providers/account/AuthProvider.h"
#include "providers/LanguageCode.h"
#include "services/backend/ApiService.h"

#include <memory>

namespace {

QCoro::Task<Json> newsFetchFromBackend(QString languageCode, std::optional<QString> token)
{
    auto api = std::make_unique<ApiService>();
    // co_await is not allowed inside a catch handler, so the exception is kept here and rethrown
    // once the service has been disposed of on both paths.
    std::exception_ptr failure;
    Json answer;
    try {
        answer = co_await api->getNews(languageCode, token);
    } catch (...) {
        failure = std::current_exception();
    }
    api->dispose();
    if (failure)
        std::rethrow_exception(failure);
    co_return answer;
}

QString newsTextOf(const Json& answer, const char* key)
{
    // Indexing a const Json with a missing key is undefined, so presence is checked first; null
    // counts as missing.
    if (!answer.contains(key) || answer[key].is_null())
        return {};
    const Json& value = answer[key];
    // A value that is not a string is shown as its JSON text: the number 404 becomes "404".
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

} // namespace

NewsController::NewsController(QObject* parent) : QObject(parent) {}

void NewsController::setAppState(QuorviaAppState* state)
{
    if (_appState == state)
        return;
    _appState = state;
    emit appStateChanged();
}

QVariantList NewsController::items() const
{
    QVariantList list;
    for (const News& item : _news)
        list.append(QVariantMap{{"title", item.title}, {"date", dateText(item.date)}, {"content", item.content}});
    return list;
}

QString NewsController::_languageCode() const
{
    return _appState ? LanguageCode::languageOf(_appState->locale()) : QStringLiteral("en");
}

std::optional<QString> NewsController::_token() const
{
    if (!_appState)
        return std::nullopt;
    const std::optional<QString> token = _appState->authProvider()->token();
    // An empty token counts as no session, so the request goes out without one.
    return token && !token->isEmpty() ? token : std::nullopt;
}

void NewsController::loadOnce()
{
    if (_hasLoadedNews)
        return;
    _hasLoadedNews = true;
    load();
}

void NewsController::load()
{
    Async::fireAndForget(_loadNews());
}

QCoro::Task<> NewsController::_loadNews()
{
    // Set here too, so a refresh that comes before the view's loadOnce() also counts as the first
    // load.
    _hasLoadedNews = true;
    // Two quick loads get generations 1 and 2; if the first ends last, 1 no longer equals 2 and
    // its outcome is dropped below.
    const int generation = ++_generation;
    _state = QString::fromLatin1(loading);
    emit changed();
    // The controller may be destroyed while the request is under way, so no member may be touched
    // after the await until this is checked.
    QPointer<NewsController> self = this;
    Outcome outcome;
    try {
        const QString language = _languageCode();
        const std::optional<QString> token = _token();
        Json answer;
        if (_fetch)
            answer = co_await _fetch(language, token);
        else
            answer = co_await newsFetchFromBackend(language, token);
        outcome = readAnswer(answer);
    } catch (const std::exception& error) {
        outcome.error = QStringLiteral("Exception: ") + QString::fromUtf8(error.what());
    }
    if (!self || generation != _generation)
        co_return;
    // A failed reload also empties the list, so old items never stand beside an error.
    _news = outcome.error ? QList<News>() : outcome.news;
    _errorText = outcome.error ? shownError(*outcome.error) : QString();
    _state = QString::fromLatin1(outcome.error ? failed : (_news.isEmpty() ? empty : listing));
    emit changed();
}

NewsController::Outcome NewsController::readAnswer(const Json& answer)
{
    Outcome outcome;
    // Only a boolean true counts as success; a missing "success" or the string "true" leads to the
    // error text.
    if (!answer.is_object() || !answer.contains("success") || answer["success"] != true) {
        QString error = answer.is_object() ? newsTextOf(answer, "error") : QString();
        if (error.isEmpty() && answer.is_object())
            error = newsTextOf(answer, "message");
        outcome.error = error.isEmpty() ? QStringLiteral("Failed to load news") : error;
        return outcome;
    }
    // A null "news" falls through to "data". With neither present the answer is still a success
    // with no items, which shows as the empty state.
    const char* key = answer.contains("news") && !answer["news"].is_null() ? "news"
                      : answer.contains("data") && !answer["data"].is_null() ? "data"
                                                                             : nullptr;
    if (!key)
        return outcome;
    if (!answer[key].is_array()) {
        outcome.error = QStringLiteral("The news list is not a list");
        return outcome;
    }
    for (const Json& element : answer[key]) {
        QString error;
        const std::optional<News> item = element.is_object() ? News::fromJson(element, &error) : std::nullopt;
        if (!item) {
            outcome.error = error.isEmpty() ? QStringLiteral("A news item is not an object") : error;
            // One bad element rejects the whole answer: if the third of five fails, the two
            // already read are discarded as well.
            outcome.news.clear();
            return outcome;
        }
        outcome.news.append(*item);
    }
    return outcome;
}

QString NewsController::shownError(const QString& error)
{
    QString text = error;
    return text.remove(QStringLiteral("Exception: "));
}

QString NewsController::dateText(const DateTime& date)
{
    const QDate day = date.date();
    // Zero padding keeps the widths fixed, so 7 March 2025 gives 2025-03-07.
    return QStringLiteral("%1-%2-%3")
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}
