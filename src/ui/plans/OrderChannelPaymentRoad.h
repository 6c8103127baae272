#pragma once

#include "ui/plans/PaymentCheckout.h"
#include "ui/seams/ScreenContext.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

class AlipayPaymentDialogModel;
class PaymentClients;
class PaymentRoadHost;
struct TarvoOrderData;

// Alipay and WeChat Pay through the service's order channel: the order is created, its dialog
// (QR code, links, status polling) is shown until it goes, and a paid order closes the page.
// The dialog's model is this road's child, so it goes with the page; however the dialog went,
// its polling ends with it.
class OrderChannelPaymentRoad : public QObject
{
    Q_OBJECT
public:
    OrderChannelPaymentRoad(PaymentRoadHost& host, PaymentClients& clients);
    ~OrderChannelPaymentRoad() override;

    AlipayPaymentDialogModel* dialog() const;
    // Fails with the backend's message when the order is refused. The test ticks the dialog's
    // polling itself when manualTicks is set.
    QCoro::Task<> pay(PaymentCheckout checkout, QString paymentType, QString token, bool manualTicks);
    // The dialog's success handler: the dialog goes, the user is refreshed, the page closes.
    QCoro::Task<> onPaid(ScreenContext context);

    static DialogRequest dialogRequest(AlipayPaymentDialogModel* model);

private:
    AlipayPaymentDialogModel* _showOrder(const TarvoOrderData& order, const QString& paymentType, const QString& token,
                                         const ScreenContext& context, bool manualTicks);
    void _dropDialog(AlipayPaymentDialogModel* dialog);

    PaymentRoadHost& _host;
    PaymentClients& _clients;
    QPointer<AlipayPaymentDialogModel> _dialog;
};
