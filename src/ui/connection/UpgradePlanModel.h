#pragma once

#include "base/Json.h"
#include "models/SubscriptionPlan.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <functional>
#include <optional>

#include "ui/state/QuorviaAppState.h"

// The plans of the upgrade-plan dialog: loading, failed (with Retry), empty or the list of
// cards. A load asks the backend with the session token through a client made for it; a load
// that a newer one replaced, or that ends after the dialog went, is dropped.
class UpgradePlanModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QString languageCode READ languageCode WRITE setLanguageCode NOTIFY changed)
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
public:
    static constexpr const char* loading = "loading";
    static constexpr const char* failed = "failed";
    static constexpr const char* empty = "empty";
    static constexpr const char* listing = "listing";

    // The plans answer for a token; throws on a transport or format error.
    using Fetch = std::function<QCoro::Task<Json>(QString token)>;

    explicit UpgradePlanModel(QObject* parent = nullptr);

    void setFetch(Fetch fetch) { _fetch = std::move(fetch); }
    // The session token; the state tree's auth state when none was set.
    void setToken(std::optional<QString> token) { _token = std::move(token); _tokenSet = true; }

    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);
    QString languageCode() const { return _languageCode; }
    void setLanguageCode(const QString& code);
    QString state() const { return _state; }
    QVariantList cards() const;
    const QList<SubscriptionPlan>& plans() const { return _plans; }

    // Starts a load (also the "Retry"); the spinner shows until it ends.
    Q_INVOKABLE void load();
    QCoro::Task<> _loadPlans();
    // The card that a tap reports: {"plan": {...the plan's fields...}}.
    Q_INVOKABLE QVariantMap choice(int index) const;

    // The plans of a successful answer in the order received; nothing for any other answer.
    static std::optional<QList<SubscriptionPlan>> readPlans(const Json& answer);
    // "$10.0/30 days": the price as a floating-point number and the duration in days.
    static QString priceLine(const SubscriptionPlan& plan, bool chinese);
    // What one card shows; blue for the first, third ... card, purple for the others.
    static QVariantMap card(const SubscriptionPlan& plan, int index, const QString& languageCode);
    static QString shortestReal(double value);

signals:
    void appStateChanged();
    void changed();

private:
    std::optional<QString> _currentToken() const;

    QPointer<QuorviaAppState> _appState;
    Fetch _fetch;
    std::optional<QString> _token;
    bool _tokenSet = false;
    QString _languageCode = QStringLiteral("en");
    QString _state = QString::fromLatin1(loading);
    QList<SubscriptionPlan> _plans;
    int _generation = 0;
};
