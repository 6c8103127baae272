/*
 * Loads the subscription plans and shapes them into cards for the upgrade dialog. load starts a
 * coroutine that resets the model to loading, asks an injected fetch or the backend for the
 * answer, and lets readPlans validate it. The outcome is stored as a list and a state string,
 * announced together by changed. A generation number and a guarded self pointer keep a superseded
 * or orphaned load from writing its result.
 */
#include "ui/connection/UpgradePlanModel.h"

#include "base/Async.h"
#include "base/Console.h"
#include "providers/account/AuthProvider.h"
#include "services/backend/ApiService.h"
#include "ui/state/QuorviaAppState.h"

#include <QLocale>
#include <memory>

namespace {

QCoro::Task<Json> upgradePlanFetchFromBackend(QString token)
{
    auto api = std::make_unique<ApiService>();
    // The exception is held back so that the client is disposed of on success and failure alike,
    // then rethrown for the caller to log.
    std::exception_ptr failure;
    Json answer;
    try {
        answer = co_await api->getSubscriptionPlans(std::nullopt, token);
    } catch (...) {
        failure = std::current_exception();
    }
    api->dispose();
    if (failure)
        std::rethrow_exception(failure);
    co_return answer;
}

} // namespace

UpgradePlanModel::UpgradePlanModel(QObject* parent) : QObject(parent) {}

void UpgradePlanModel::setAppState(QuorviaAppState* state)
{
    if (_appState == state)
        return;
    _appState = state;
    emit appStateChanged();
}

void UpgradePlanModel::setLanguageCode(const QString& code)
{
    if (_languageCode == code)
        return;
    _languageCode = code;
    emit changed();
}

std::optional<QString> UpgradePlanModel::_currentToken() const
{
    // The separate flag lets a caller set "no token" on purpose: an empty optional given to
    // setToken wins over the token of the auth state.
    if (_tokenSet)
        return _token;
    return _appState ? _appState->authProvider()->token() : std::nullopt;
}

void UpgradePlanModel::load()
{
    Async::fireAndForget(_loadPlans());
}

QCoro::Task<> UpgradePlanModel::_loadPlans()
{
    // Each load takes the next number. If load 1 is waiting when Retry starts load 2, load 1
    // resumes with 1 against a current 2 and drops its answer.
    const int generation = ++_generation;
    _state = QString::fromLatin1(loading);
    // Old plans are cleared at once, so cards and choice find nothing while the new load runs.
    _plans.clear();
    emit changed();
    QPointer<UpgradePlanModel> self = this;
    const std::optional<QString> token = _currentToken();
    std::optional<QList<SubscriptionPlan>> plans;
    // With no usable token no request is made; plans stays unset and the load ends as failed.
    if (!token || token->isEmpty()) {
        Console::print(QStringLiteral("[UpgradePlanDialog] Authentication required"));
    } else {
        try {
            Json answer;
            if (_fetch)
                answer = co_await _fetch(*token);
            else
                answer = co_await upgradePlanFetchFromBackend(*token);
            plans = readPlans(answer);
            if (!plans)
                Console::print(QStringLiteral("[UpgradePlanDialog] Failed to load subscription plans"));
        } catch (const std::exception& error) {
            Console::print(QStringLiteral("[UpgradePlanDialog] Failed to load subscription plans: ") + QString::fromUtf8(error.what()));
        }
    }
    // self must be tested first, because _generation is a member and cannot be read once the model
    // is gone.
    if (!self || generation != _generation)
        co_return;
    _plans = plans.value_or(QList<SubscriptionPlan>());
    // An unset optional means the load failed, while a set but empty list means that the backend
    // has no plans; the two lead to different states.
    _state = QString::fromLatin1(!plans ? failed : (_plans.isEmpty() ? empty : listing));
    emit changed();
}

std::optional<QList<SubscriptionPlan>> UpgradePlanModel::readPlans(const Json& answer)
{
    // The tests run in this order so that each key is known to exist before it is indexed. success
    // must be the JSON boolean true; the string "true" is refused.
    if (!answer.is_object() || !answer.contains("success") || answer["success"] != true || !answer.contains("data")
        || !answer["data"].is_array())
        return std::nullopt;
    QList<SubscriptionPlan> plans;
    for (const Json& element : answer["data"]) {
        const std::optional<SubscriptionPlan> plan = SubscriptionPlan::fromJson(element);
        if (!plan)
            return std::nullopt; // one unreadable plan fails the list
        plans.append(*plan);
    }
    return plans;
}

QString UpgradePlanModel::shortestReal(double value)
{
    // Uses the fewest digits that read back as the same double, then marks whole numbers as real:
    // 10 becomes "10.0", 9.99 stays as it is, and exponent forms, inf and nan get no suffix.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1String("inf"))
        && !text.contains(QLatin1String("nan")))
        text += QStringLiteral(".0");
    return text;
}

QString UpgradePlanModel::priceLine(const SubscriptionPlan& plan, bool chinese)
{
    // A price of 10 for 30 days gives "$10.0/30 days", or "$10.0/30 天" in Chinese.
    return QStringLiteral("$") + shortestReal(plan.price) + QStringLiteral("/") + QString::number(plan.duration)
        + QStringLiteral(" ") + (chinese ? QStringLiteral("天") : QStringLiteral("days"));
}

QVariantMap UpgradePlanModel::card(const SubscriptionPlan& plan, int index, const QString& languageCode)
{
    // Only the exact code "zh" selects the Chinese price unit and badge; a code such as "zh_CN"
    // gets the English ones.
    const bool chinese = languageCode == QLatin1String("zh");
    // The plan's Chinese name when the backend gives one, as the plans tab shows it.
    return {{"name", plan.getLocalizedName(languageCode)},
            {"description", plan.description},
            {"features", plan.getLocalizedFeatures(languageCode)},
            {"price", priceLine(plan, chinese)},
            {"colour", index % 2 == 0 ? QStringLiteral("blue") : QStringLiteral("purple")},
            {"bestChoice", plan.type == QLatin1String("premium")},
            {"badge", chinese ? QStringLiteral("最佳选择") : QStringLiteral("Best Choice")}};
}

QVariantList UpgradePlanModel::cards() const
{
    QVariantList list;
    // The position in the list sets the card's colour, and the same index is what choice expects
    // back.
    for (int i = 0; i < _plans.size(); ++i)
        list.append(card(_plans.at(i), i, _languageCode));
    return list;
}

QVariantMap UpgradePlanModel::choice(int index) const
{
    // Covers a tap that arrives after a reload has emptied the list; the caller gets an empty map
    // without a "plan" key.
    if (index < 0 || index >= _plans.size())
        return {};
    const SubscriptionPlan& plan = _plans.at(index);
    // Reports the plan's plain name, not the localized one shown on the card.
    return {{"plan", QVariantMap{{"id", plan.id}, {"name", plan.name}, {"type", plan.type}, {"price", plan.price}}}};
}
