#pragma once

#include "base/DateTime.h"
#include "base/Json.h"
#include "models/SubscriptionPlan.h"
#include "ui/seams/ScreenContext.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "ui/state/QuorviaAppState.h"

// The plans tab: the signed-in user's current plan, the plans the backend sells (trial plans
// never), one selected card with its Purchase button, and the checkout page it opens; a
// checkout that closes with true refreshes the user. A plans answer that arrives after the tab
// went is dropped.
class SubscriptionCatalogController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
    Q_PROPERTY(QVariantMap currentPlan READ currentPlan NOTIFY userChanged)
public:
    static constexpr int maxFeatureLines = 4;

    struct Seams
    {
        std::function<ScreenContext(QObject* view)> context;
        // The plans answer for a token and language; throws on a transport or format error.
        std::function<QCoro::Task<Json>(std::optional<QString> token, QString languageCode)> fetch;
        // Opens the checkout page for a plan and completes with its result.
        std::function<QCoro::Task<QVariant>(QVariantMap plan)> openCheckout;
        std::function<bool()> hasUser;
        std::function<QCoro::Task<>()> refreshUser;
        std::function<QCoro::Task<>()> refreshUserData;
    };

    // What one answer gives: the plans without the trial ones, or the error card's text.
    struct Outcome
    {
        QList<SubscriptionPlan> plans;
        std::optional<QString> error;
    };

    explicit SubscriptionCatalogController(QObject* parent = nullptr);

    void setSeams(Seams seams) { _seams = std::move(seams); }
    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);
    bool isLoading() const { return _isLoading; }
    QString errorMessage() const { return _errorMessage.value_or(QString()); }
    QVariantList cards() const;
    QVariantMap currentPlan() const;
    const QList<SubscriptionPlan>& plans() const { return _plans; }
    std::optional<qint64> selectedPlanId() const { return _selectedPlanId; }

    // The first frame: the plans load and the membership refresh start together, once.
    Q_INVOKABLE void start();
    // The error card's Retry.
    Q_INVOKABLE void load();
    Q_INVOKABLE void selectPlan(int index);
    // The selected card's Purchase.
    Q_INVOKABLE void purchase(int index);

    QCoro::Task<> _loadSubscriptionPlans();
    QCoro::Task<> _verifyMembershipStatus();
    QCoro::Task<> _selectPlan(SubscriptionPlan plan);

    static Outcome readAnswer(const Json& answer);
    static bool isTrial(const SubscriptionPlan& plan);
    static QStringList defaultFeatures(const QString& planName, bool chinese);
    // The card's feature lines: the plan's own in the language, else the defaults; four at most.
    static QStringList featureLines(const SubscriptionPlan& plan, const QString& languageCode);
    static QVariantMap card(const SubscriptionPlan& plan, const QString& languageCode, bool selected);
    // What the current-plan card shows of a plan key and expiry.
    static QVariantMap currentPlanCard(const QString& planKey, const std::optional<DateTime>& expiry,
                                       const QString& languageCode);
    // The plan as the checkout page reads it.
    static QVariantMap checkoutPlan(const SubscriptionPlan& plan);

signals:
    void appStateChanged();
    void changed();
    void userChanged();

private:
    ScreenContext _context();
    QString _languageCode() const;
    std::optional<QString> _token() const;
    bool _hasUser() const;

    QPointer<QuorviaAppState> _appState;
    Seams _seams;
    bool _started = false;
    QList<SubscriptionPlan> _plans;
    std::optional<qint64> _selectedPlanId;
    bool _isLoading = false;
    std::optional<QString> _errorMessage;
    QMetaObject::Connection _authWatch;
};
