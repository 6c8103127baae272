/*
 * Loads the plans, turns them into card maps for QML, and takes a chosen plan through checkout to
 * an account refresh. A load runs from the fetch through readAnswer into _plans or _errorMessage,
 * and the changed signal makes QML read the cards again. The index given to selectPlan and
 * purchase is a position in _plans, so cards must keep that order. The coroutines run detached, so
 * members are used after a wait only once a QPointer has shown the object still exists. Functions
 * set in _seams take precedence over the real services.
 */
#include "ui/plans/SubscriptionCatalogController.h"

#include "base/Async.h"
#include "base/Console.h"
#include "models/User.h"
#include "providers/account/AuthProvider.h"
#include "providers/LanguageCode.h"
#include "services/backend/ApiService.h"
#include "ui/display/SubscriptionLocalizationHelper.h"
#include "ui/seams/WindowPageHost.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <memory>

namespace {

// Token and language come by value: the coroutine keeps its own copies across the wait, where
// references to the caller's variables could dangle.
QCoro::Task<Json> catalogPlansFromBackend(std::optional<QString> token, QString languageCode)
{
    auto api = std::make_unique<ApiService>();
    // The failure is held rather than thrown at once, so that dispose runs on both paths before
    // the caller sees the exception.
    std::exception_ptr failure;
    Json answer;
    try {
        auto getSubscriptionPlansTask = api->getSubscriptionPlans(languageCode, token);
        answer = co_await std::move(getSubscriptionPlansTask);
    } catch (...) {
        failure = std::current_exception();
    }
    api->dispose();
    if (failure)
        std::rethrow_exception(failure);
    co_return answer;
}

// Gives the first root object of the engine that is a window. The result is null for a null
// object, for one without a QML engine, and for an engine that is not a QQmlApplicationEngine.
QQuickWindow* catalogWindowOf(QObject* object)
{
    auto* engine = qobject_cast<QQmlApplicationEngine*>(object ? qmlEngine(object) : nullptr);
    if (!engine)
        return nullptr;
    for (QObject* root : engine->rootObjects()) {
        if (auto* window = qobject_cast<QQuickWindow*>(root))
            return window;
    }
    return nullptr;
}

// The type is tested before the text is taken, so a missing or non-text message gives an empty
// string and readAnswer falls back to its own wording.
QString catalogMessageOf(const Json& answer)
{
    if (!answer.contains("message") || !answer["message"].is_string())
        return {};
    return QString::fromStdString(answer["message"].get<std::string>());
}

} // namespace

SubscriptionCatalogController::SubscriptionCatalogController(QObject* parent) : QObject(parent) {}

void SubscriptionCatalogController::setAppState(QuorviaAppState* state)
{
    if (_appState == state)
        return;
    _appState = state;
    // The old watch goes before a new one is made, so sign-in changes of the previous state no
    // longer reach this object. On the first call the connection is empty and disconnecting it
    // does nothing.
    disconnect(_authWatch);
    if (_appState)
        _authWatch = connect(_appState->authProvider(), &AuthProvider::changed, this,
                             &SubscriptionCatalogController::userChanged);
    emit appStateChanged();
    // The current plan is read from the state's user, so a new state changes it even when its
    // AuthProvider emits nothing.
    emit userChanged();
}

ScreenContext SubscriptionCatalogController::_context()
{
    if (_seams.context)
        return _seams.context(this);
    return ScreenContext::forView(this, _appState);
}

QString SubscriptionCatalogController::_languageCode() const
{
    return _appState ? LanguageCode::languageOf(_appState->locale()) : QStringLiteral("en");
}

// Without a state there is no token, and the plans are asked for without one.
std::optional<QString> SubscriptionCatalogController::_token() const
{
    return _appState ? _appState->authProvider()->token() : std::nullopt;
}

bool SubscriptionCatalogController::_hasUser() const
{
    if (_seams.hasUser)
        return _seams.hasUser();
    return _appState && _appState->authProvider()->user() != nullptr;
}

void SubscriptionCatalogController::start()
{
    if (_started)
        return;
    // Set before the tasks start, so a second call does nothing even while the first load is still
    // waiting. load() has no such guard, which is what lets it run again after an error.
    _started = true;
    Async::fireAndForget(_loadSubscriptionPlans());
    Async::fireAndForget(_verifyMembershipStatus());
}

void SubscriptionCatalogController::load()
{
    Async::fireAndForget(_loadSubscriptionPlans());
}

QCoro::Task<> SubscriptionCatalogController::_loadSubscriptionPlans()
{
    const ScreenContext context = _context();
    if (!context.isAlive())
        co_return;
    QPointer<SubscriptionCatalogController> self = this;
    _isLoading = true;
    // The old error goes before the wait, while _plans stays as it is: if a reload fails, the
    // plans of the last good load are still there.
    _errorMessage.reset();
    emit changed();
    Outcome outcome;
    try {
        const std::optional<QString> token = _token();
        const QString language = context.languageCode ? context.languageCode() : _languageCode();
        Json answer;
        if (_seams.fetch) {
            auto fetchTask = _seams.fetch(token, language);
            answer = co_await std::move(fetchTask);
        } else {
            auto catalogPlansFromBackendTask = catalogPlansFromBackend(token, language);
            answer = co_await std::move(catalogPlansFromBackendTask);
        }
        // Reading the answer stays inside the try, so an exception thrown while parsing ends as
        // error text just like a failed fetch.
        outcome = readAnswer(answer);
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        Console::print(QStringLiteral("Subscription load error: ") + text);
        outcome.error = QStringLiteral("Error loading subscription plans: ") + text;
    }
    // The object may have been destroyed during the wait, so no member is touched before this
    // test. The outcome is a local of the coroutine and could be filled without it.
    if (!self || !context.isAlive())
        co_return;
    if (outcome.error) {
        _errorMessage = outcome.error;
    } else {
        _plans = outcome.plans;
    }
    _isLoading = false;
    emit changed();
}

// All or nothing: the outcome holds either an error or the complete list. An empty data array is a
// valid answer and gives no plans and no error.
SubscriptionCatalogController::Outcome SubscriptionCatalogController::readAnswer(const Json& answer)
{
    Outcome outcome;
    if (!answer.is_object() || !answer.contains("success") || answer["success"] != true) {
        // A message from the server wins over the fixed text; an answer that is not an object has
        // none to look up.
        const QString message = answer.is_object() ? catalogMessageOf(answer) : QString();
        outcome.error = message.isEmpty() ? QStringLiteral("Failed to load subscription plans") : message;
        return outcome;
    }
    if (!answer.contains("data") || !answer["data"].is_array()) {
        outcome.error = QStringLiteral("Invalid data format received from server");
        return outcome;
    }
    for (const Json& element : answer["data"]) {
        QString error;
        const std::optional<SubscriptionPlan> plan = SubscriptionPlan::fromJson(element, &error);
        if (!plan) {
            Console::print(QStringLiteral("Subscription load error: ") + error);
            // One unreadable element discards those already accepted: if the third of five fails,
            // the first two go as well, so a partial list is not shown as complete.
            outcome.plans.clear();
            outcome.error = QStringLiteral("Error loading subscription plans: ") + error;
            return outcome;
        }
        // Trial plans are dropped before any index exists. From Basic, Free Trial, Premium the
        // list keeps Basic at 0 and Premium at 1.
        if (!isTrial(*plan))
            outcome.plans.append(*plan);
    }
    return outcome;
}

// A failure is only logged, so it does not disturb the plans loading beside it. After the wait no
// member is used, which is why there is no QPointer here.
QCoro::Task<> SubscriptionCatalogController::_verifyMembershipStatus()
{
    Console::print(QStringLiteral("[SubscriptionFragment] Verifying membership status..."));
    try {
        if (_seams.refreshUserData) {
            auto refreshUserDataTask = _seams.refreshUserData();
            co_await std::move(refreshUserDataTask);
        } else if (_appState) {
            auto refreshUserDataTask = _appState->authProvider()->refreshUserData();
            co_await std::move(refreshUserDataTask);
        }
        Console::print(QStringLiteral("[SubscriptionFragment] Membership verification completed"));
    } catch (const std::exception& error) {
        Console::print(QStringLiteral("[SubscriptionFragment] Membership verification error: ") +
                       QString::fromUtf8(error.what()));
    }
}

void SubscriptionCatalogController::selectPlan(int index)
{
    if (index < 0 || index >= _plans.size())
        return;
    // The id is kept, not the index, so the selection follows its plan through a reload: a plan
    // that moves from position 0 to 2 stays selected. If the id is gone from the new list, no card
    // is selected.
    _selectedPlanId = _plans.at(index).id;
    emit changed();
}

void SubscriptionCatalogController::purchase(int index)
{
    if (index < 0 || index >= _plans.size())
        return;
    Async::fireAndForget(_selectPlan(_plans.at(index)));
}

// The plan is a copy, so a reload that replaces _plans while the checkout is open does not change
// what is being bought.
QCoro::Task<> SubscriptionCatalogController::_selectPlan(SubscriptionPlan plan)
{
    const ScreenContext context = _context();
    if (!_hasUser()) {
        const QString text = context.pick(QStringLiteral("Please login to subscribe"), QStringLiteral("请登录以订阅"));
        context.notify(text, NoticeKind::failure);
        co_return;
    }
    QPointer<SubscriptionCatalogController> self = this;
    // The state and the refresh function are taken before the wait because this object may be gone
    // when the checkout ends; the code after it uses only these locals.
    QPointer<QuorviaAppState> state = _appState;
    auto refresh = _seams.refreshUser;
    QVariant result;
    if (_seams.openCheckout) {
        const QVariantMap chosen = checkoutPlan(plan);
        auto openCheckoutTask = _seams.openCheckout(chosen);
        result = co_await std::move(openCheckoutTask);
    } else {
        // The host lives in the coroutine's frame until the block ends, so it outlasts the page's
        // push and its result.
        WindowPageHost pages(catalogWindowOf(this));
        QVariantMap properties;
        properties.insert(QStringLiteral("plan"), checkoutPlan(plan));
        const QString view = QStringLiteral("plans/PaymentScreenNew.qml");
        auto pushTask = pages.push(view, properties);
        result = co_await std::move(pushTask);
    }
    // Only a real bool true counts as paid. The type test comes first because toBool would also
    // turn the number 1 or the text "true" into true; a page closed without a result stops here
    // too.
    if (result.metaType() != QMetaType::fromType<bool>() || !result.toBool())
        co_return;
    // A purchase that ends after the tab was left still brings the account up to date.
    if (refresh) {
        auto refreshTask = refresh();
        co_await std::move(refreshTask);
    } else if (state) {
        auto refreshUserTask = state->authProvider()->refreshUser();
        co_await std::move(refreshUserTask);
    }
}

// Matches the plan's raw name in any letter case, so the outcome does not depend on the display
// language.
bool SubscriptionCatalogController::isTrial(const SubscriptionPlan& plan)
{
    return plan.name.toLower().contains(QStringLiteral("trial"));
}

// Order matters: featureLines keeps only the first maxFeatureLines entries, so of the six premium
// lines the last two are cut, while the three basic ones all fit.
QStringList SubscriptionCatalogController::defaultFeatures(const QString& planName, bool chinese)
{
    if (planName.toLower().contains(QStringLiteral("premium"))) {
        if (chinese)
            return {"无限服务器访问", "高速连接", "无带宽限制", "优先客户支持", "高级安全功能", "多设备支持"};
        return {"Unlimited server access", "High-speed connections", "No bandwidth limits",
                "Priority customer support", "Advanced security features", "Multiple device support"};
    }
    if (chinese)
        return {"有限服务器访问", "标准速度", "基本支持"};
    return {"Limited server access", "Standard speed", "Basic support"};
}

QStringList SubscriptionCatalogController::featureLines(const SubscriptionPlan& plan, const QString& languageCode)
{
    QStringList lines = plan.getLocalizedFeatures(languageCode);
    // Defaults replace an empty list but do not top up a short one: a plan with two features of
    // its own shows two lines.
    if (lines.isEmpty())
        lines = defaultFeatures(plan.name, languageCode == QLatin1String("zh"));
    return lines.mid(0, maxFeatureLines);
}

QVariantMap SubscriptionCatalogController::card(const SubscriptionPlan& plan, const QString& languageCode, bool selected)
{
    const bool chinese = languageCode == QLatin1String("zh");
    // A saving or duration of zero or less gives an empty text instead of "0%" or a meaningless
    // period. A saving of 25 gives "Save 25%", since the last percent sign is not a placeholder.
    const qint64 saving = plan.getSavingPercentage();
    return {
        {"id", plan.id},
        {"name", plan.getLocalizedName(languageCode)},
        {"price", plan.getFormattedPrice()},
        {"originalPrice", plan.getFormattedOriginalPrice()},
        {"duration", plan.duration > 0 ? plan.getLocalizedDurationText(languageCode) : QString()},
        {"saving", saving > 0 ? QStringLiteral("%1 %2%").arg(chinese ? "省" : "Save").arg(saving) : QString()},
        {"popular", plan.popular},
        {"features", featureLines(plan, languageCode)},
        {"selected", selected},
    };
}

QVariantList SubscriptionCatalogController::cards() const
{
    QVariantList list;
    const QString language = _languageCode();
    // The optional is tested before it is read: until a plan is chosen no card is selected. Cards
    // are rebuilt from _plans on each read, in the same order.
    for (const SubscriptionPlan& plan : _plans)
        list.append(card(plan, language, _selectedPlanId && *_selectedPlanId == plan.id));
    return list;
}

QVariantMap SubscriptionCatalogController::currentPlanCard(const QString& planKey, const std::optional<DateTime>& expiry,
                                                           const QString& languageCode)
{
    const bool chinese = languageCode == QLatin1String("zh");
    // Stays empty without an expiry. With one, the result reads like "Expires on: 2030-01-05".
    QString expiryText;
    if (expiry) {
        // The calendar date the record holds, in its own zone: no conversion to local time.
        expiryText = QStringLiteral("%1: %2").arg(chinese ? "过期日期" : "Expires on", expiry->date().toString(Qt::ISODate));
    }
    return {
        {"visible", true},
        {"label", chinese ? QStringLiteral("当前方案") : QStringLiteral("Current Plan")},
        {"name", SubscriptionLocalizationHelper::getLocalizedPlanName(languageCode, planKey)},
        {"premium", planKey.toLower().contains(QStringLiteral("premium"))},
        {"expiry", expiryText},
    };
}

QVariantMap SubscriptionCatalogController::currentPlan() const
{
    const std::shared_ptr<User> user = _appState ? _appState->authProvider()->user() : nullptr;
    // Without a user the map holds only "visible", so a reader has to test that before the other
    // keys.
    if (!user)
        return {{"visible", false}};
    return currentPlanCard(user->subscriptionPlan, user->subscriptionExpiry, _languageCode());
}

QVariantMap SubscriptionCatalogController::checkoutPlan(const SubscriptionPlan& plan)
{
    // Carries both raw names rather than the localized one. _selectPlan hands this same map to the
    // seam and to the real page, so a key changed here changes for both.
    return {{"id", plan.id}, {"name", plan.name}, {"nameCn", plan.nameCn}, {"price", plan.price}};
}
