/*
 * Loads the signed-in account's vouchers and offers them to the view as ready-made card maps.
 * load() starts a coroutine that takes the token, awaits the answer, has readAnswer check it and
 * then replaces the list; changed() tells the view to read isLoading and cards again. The seams,
 * where set, stand in for the screen context, the token, the request and the clipboard, so they
 * must be in place before the call that uses them. The controller can be destroyed during the
 * request, so state is touched after the wait only once that has been ruled out.
 */
#include "ui/account/VouchersController.h"

#include "base/Async.h"
#include "base/Console.h"
#include "providers/account/AuthProvider.h"
#include "services/backend/ApiService.h"
#include "ui/account/VoucherCardFormat.h"

#include <QClipboard>
#include <QGuiApplication>
#include <memory>
#include <stdexcept>

namespace {

// Takes the token by value so that the coroutine owns it while suspended. Each call has its own
// ApiService, which lives until the answer or the failure is in.
QCoro::Task<Json> vouchersFetchFromBackend(QString token)
{
    auto api = std::make_unique<ApiService>();
    // Holds the exception back so that dispose() runs on both paths before the caller sees the
    // result.
    std::exception_ptr failure;
    Json answer;
    try {
        answer = co_await api->getAvailableVouchers(token);
    } catch (...) {
        failure = std::current_exception();
    }
    api->dispose();
    if (failure)
        std::rethrow_exception(failure);
    co_return answer;
}

void vouchersLog(const QString& message)
{
    Console::print(QStringLiteral("[VouchersFragment] ") + message);
}

} // namespace

VouchersController::VouchersController(QObject* parent) : QObject(parent) {}

void VouchersController::setAppState(QuorviaAppState* state)
{
    if (_appState == state)
        return;
    _appState = state;
    emit appStateChanged();
}

ScreenContext VouchersController::_context()
{
    if (_seams.context)
        return _seams.context(this);
    return ScreenContext::forView(this, _appState);
}

// Without an app state there is no token, which the load treats like a signed-out user.
std::optional<QString> VouchersController::_token() const
{
    if (_seams.token)
        return _seams.token();
    return _appState ? _appState->authProvider()->token() : std::nullopt;
}

// The maps are built anew on each read, in the language the context reports at that moment; only
// the vouchers themselves are stored.
QVariantList VouchersController::cards()
{
    const bool chinese = _context().chinese();
    QVariantList list;
    for (const Voucher& voucher : _availableVouchers)
        list.append(VoucherCardFormat::cardOf(voucher, chinese));
    return list;
}

void VouchersController::load()
{
    Async::fireAndForget(_loadAvailableVouchers());
}

void VouchersController::copyCode(const QString& code)
{
    if (_seams.copyText)
        _seams.copyText(code);
    else if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(code);
    _context().notify(QStringLiteral("Voucher code copied: ") + code, NoticeKind::success, copyNoticeDuration);
}

std::optional<QList<Voucher>> VouchersController::readAnswer(const Json& answer)
{
    // The order matters: each key is looked up only after the answer is known to be an object that
    // contains it. "success" must be the boolean true; the text "true" does not pass.
    if (!answer.is_object() || !answer.contains("success") || answer["success"] != true || !answer.contains("data")
        || !answer["data"].is_array())
        return std::nullopt;
    // Filled locally, so a throw at the third element discards the first two instead of handing
    // out a partial list.
    QList<Voucher> vouchers;
    for (const Json& element : answer["data"]) {
        if (!element.is_object())
            throw std::runtime_error("A voucher is not an object");
        QString error;
        const std::optional<Voucher> voucher = Voucher::fromJson(element, &error);
        if (!voucher)
            throw std::runtime_error(error.isEmpty() ? "A voucher could not be read" : error.toStdString());
        vouchers.append(*voucher);
    }
    return vouchers;
}

QCoro::Task<> VouchersController::_loadAvailableVouchers()
{
    const ScreenContext context = _context();
    // Returns before the loading flag is raised, so a view that is already gone never leaves it
    // stuck at true.
    if (!context.isAlive())
        co_return;
    _isLoading = true;
    emit changed();
    // Becomes null if the controller is deleted during the wait; members must not be used after a
    // co_await until it has been tested.
    QPointer<VouchersController> self = this;
    QString failure;
    try {
        const std::optional<QString> token = _token();
        if (!token || token->isEmpty())
            throw std::runtime_error("User not authenticated");
        vouchersLog(QStringLiteral("Fetching available vouchers for windows"));
        Json answer;
        if (_seams.fetch)
            answer = co_await _seams.fetch(*token);
        else
            answer = co_await vouchersFetchFromBackend(*token);
        vouchersLog(QStringLiteral("Available voucher API response: ") + QString::fromStdString(answer.dump()));
        if (!self || !context.isAlive())
            co_return;
        const std::optional<QList<Voucher>> vouchers = readAnswer(answer);
        // An answer of the wrong shape empties the list just as an exception does, but without an
        // error line in the log.
        _availableVouchers = vouchers.value_or(QList<Voucher>());
        // Lowered before the signal, so one changed() shows the new list and the end of loading
        // together.
        _isLoading = false;
        if (vouchers)
            vouchersLog(QStringLiteral("Loaded %1 available vouchers").arg(vouchers->size()));
        emit changed();
        co_return;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // The exception may have come out of the wait, so the controller and the view are tested again
    // before any member is written.
    if (!self || !context.isAlive())
        co_return;
    vouchersLog(QStringLiteral("Error loading available vouchers: ") + failure);
    _availableVouchers.clear();
    _isLoading = false;
    emit changed();
}
