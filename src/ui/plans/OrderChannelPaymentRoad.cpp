/*
 * Pays a plan by creating an order and showing its dialog until that goes. pay() creates the
 * order, throws when it is refused, then keeps the dialog's model in _dialog while it awaits the
 * opened dialog. The model reports a payment through a callback that runs onPaid(), which closes
 * the model, refreshes the user and asks the host to close the page. Both coroutines suspend at
 * points where this object may be destroyed, so each holds a QPointer to itself and tests it
 * before using members again.
 */
#include "ui/plans/OrderChannelPaymentRoad.h"

#include "models/payment/TarvoOrderRequest.h"
#include "services/payment/PaymentClientException.h"
#include "services/payment/TarvoService.h"
#include "ui/plans/AlipayPaymentDialogModel.h"
#include "ui/plans/PaymentClients.h"
#include "ui/plans/PaymentRoadHost.h"

namespace {

// Gives the success callback a finished task to return when the road is already gone.
QCoro::Task<> orderRoadNothing()
{
    co_return;
}

} // namespace

OrderChannelPaymentRoad::OrderChannelPaymentRoad(PaymentRoadHost& host, PaymentClients& clients)
    : _host(host), _clients(clients)
{
}

OrderChannelPaymentRoad::~OrderChannelPaymentRoad()
{
    // Child objects are deleted only after this body, in QObject's destructor, so a model still
    // open can be closed here; one deleted earlier reads as null.
    if (_dialog)
        _dialog->close();
}

AlipayPaymentDialogModel* OrderChannelPaymentRoad::dialog() const
{
    return _dialog.data();
}

QCoro::Task<> OrderChannelPaymentRoad::pay(PaymentCheckout checkout, QString paymentType, QString token, bool manualTicks)
{
    const ScreenContext context = _host.paymentContext();
    const TarvoOrderRequest request{checkout.planId, checkout.originalAmount, checkout.voucherCode,
                                    checkout.discountAmount, paymentType};
    // This local share keeps the service alive across the await even if the page and its clients
    // go meanwhile.
    std::shared_ptr<TarvoService> service = _clients.tarvo();
    QPointer<OrderChannelPaymentRoad> self = this;
    auto createOrderTask = service->createOrder(request, token);
    const TarvoOrderResponse answer = co_await std::move(createOrderTask);
    // A success without order data counts as a refusal too, since there would be nothing to show.
    if (!answer.success || !answer.data)
        throw PaymentClientException(answer.message);
    if (!self || !context.isAlive())
        co_return;
    AlipayPaymentDialogModel* dialog = _showOrder(*answer.data, paymentType, token, context, manualTicks);
    const DialogRequest dialogRequest = OrderChannelPaymentRoad::dialogRequest(dialog);
    auto openTask = context.dialogs->open(dialogRequest);
    co_await std::move(openTask);
    // The window may have gone while the dialog was open (the exit destroys it with the loop
    // still running); the dialog's model went with the screen.
    if (!self)
        co_return;
    _dropDialog(dialog);
}

AlipayPaymentDialogModel* OrderChannelPaymentRoad::_showOrder(const TarvoOrderData& order, const QString& paymentType,
                                                              const QString& token, const ScreenContext& context,
                                                              bool manualTicks)
{
    QPointer<OrderChannelPaymentRoad> self = this;
    AlipayPaymentDialogModel::Setup setup;
    setup.orderData = order;
    setup.token = token;
    setup.paymentType = paymentType;
    setup.tarvoService = _clients.tarvo();
    setup.context = context;
    setup.manualTicks = manualTicks;
    // The callback holds the road weakly and the context by value, so it can be called after the
    // road is gone.
    setup.onPaymentSuccess = [self, context] { return self ? self->onPaid(context) : orderRoadNothing(); };
    _dialog = new AlipayPaymentDialogModel(std::move(setup), this);
    _host.paymentStateChanged();
    return _dialog.data();
}

// Acts only when the given model is still the current one, so a pay() that ends late leaves
// another order's dialog alone.
void OrderChannelPaymentRoad::_dropDialog(AlipayPaymentDialogModel* dialog)
{
    // However the dialog went, its polling ends with it.
    if (dialog != _dialog.data())
        return;
    _dialog->close();
    // Deletion waits for the event loop, so a model whose own code is still on the call stack is
    // not destroyed under it.
    _dialog->deleteLater();
    _dialog = nullptr;
}

DialogRequest OrderChannelPaymentRoad::dialogRequest(AlipayPaymentDialogModel* model)
{
    DialogRequest request;
    request.view = QStringLiteral("AlipayPaymentDialog");
    request.properties = {{"model", QVariant::fromValue<QObject*>(model)}};
    request.dismissible = false;
    return request;
}

QCoro::Task<> OrderChannelPaymentRoad::onPaid(ScreenContext context)
{
    QPointer<OrderChannelPaymentRoad> self = this;
    if (_dialog)
        _dialog->close();
    context.notify(context.pick("Payment successful!", "支付成功！"), NoticeKind::success);
    if (!context.isAlive())
        co_return;
    auto refreshUserTask = _host.refreshUser();
    co_await std::move(refreshUserTask);
    if (self && context.isAlive())
        _host.closeWithSuccess();
}
