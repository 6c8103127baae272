#pragma once

#include "base/DateTime.h"
#include "base/Json.h"
#include "models/News.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <functional>
#include <optional>

#include "ui/state/QuorviaAppState.h"

// The news tab: one request per load in the UI language of that moment, with the session
// token when there is one; the tab shows loading, the error with Retry, "No news available."
// or the cards. Only the newest load's outcome is shown: an older one that ends later is dropped.
class NewsController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)
public:
    static constexpr const char* idle = "idle";
    static constexpr const char* loading = "loading";
    static constexpr const char* failed = "failed";
    static constexpr const char* empty = "empty";
    static constexpr const char* listing = "listing";

    // The news answer for a language and token; throws on a transport or format error.
    using Fetch = std::function<QCoro::Task<Json>(QString languageCode, std::optional<QString> token)>;

    // The outcome of one answer: the items, or the text the error view shows.
    struct Outcome
    {
        QList<News> news;
        std::optional<QString> error;
    };

    explicit NewsController(QObject* parent = nullptr);

    void setFetch(Fetch fetch) { _fetch = std::move(fetch); }
    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);
    QString state() const { return _state; }
    QString errorText() const { return _errorText; }
    QVariantList items() const;
    const QList<News>& news() const { return _news; }

    // The first load of a view; later calls start nothing (a language change reloads nothing).
    Q_INVOKABLE void loadOnce();
    // The refresh and Retry buttons.
    Q_INVOKABLE void load();
    QCoro::Task<> _loadNews();

    // "news" else "data" of a successful answer; else the answer's "error", "message" or
    // "Failed to load news".
    static Outcome readAnswer(const Json& answer);
    // The error view's text: every "Exception: " removed.
    static QString shownError(const QString& error);
    // 2025-03-07: the date in the item's own zone.
    static QString dateText(const DateTime& date);

signals:
    void appStateChanged();
    void changed();

private:
    QString _languageCode() const;
    std::optional<QString> _token() const;

    QPointer<QuorviaAppState> _appState;
    Fetch _fetch;
    bool _hasLoadedNews = false;
    QString _state = QString::fromLatin1(idle);
    QString _errorText;
    QList<News> _news;
    int _generation = 0;
};
