#pragma once

#include "models/payment/UsdtSettings.h"
#include "ui/plans/PaymentCheckout.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

class PaymentClients;
class PaymentRoadHost;
struct PaymentReceiptRequest;
struct ScreenContext;

// USDT by transfer: the wallet card from the backend's USDT settings (loaded once they are
// asked for), the receipt image the user picks, and its upload for review, which closes the
// page once it is accepted.
class UsdtPaymentRoad : public QObject
{
    Q_OBJECT
public:
    // The largest receipt the backend takes; a larger file is refused before it is read.
    static constexpr qint64 maxReceiptBytes = 10 * 1024 * 1024;
    // Asks the user for one image file; empty when the dialog was cancelled.
    using ReceiptPicker = std::function<QString()>;

    UsdtPaymentRoad(PaymentRoadHost& host, PaymentClients& clients);

    // The amount the card tells the user to send: known once the checkout's total stands for
    // the voucher field (none while a typed code is unchecked or its check runs).
    struct AmountToSend
    {
        std::optional<double> amount;
        bool checkingVoucher = false;
    };

    // Neither loaded nor being loaded.
    bool needsSettings() const { return !_settings && !_isLoadingSettings; }
    QVariantMap card(const AmountToSend& toSend) const;
    // The picked receipt's preview: a data address of the bytes read and checked, empty before.
    QString receiptImage() const { return _receiptImage.value_or(QString()); }
    const std::optional<QString>& receiptImageBase64() const { return _receiptImageBase64; }

    QCoro::Task<> loadSettings();
    void copyWalletAddress();
    void useReceiptFile(const QString& fileUrlOrPath);
    void pickReceiptImage();
    static void setReceiptPicker(ReceiptPicker picker);
    // Fails with the backend's message when the receipt is refused; the image stays.
    QCoro::Task<> pay(PaymentCheckout checkout, QString notes, QString token);

    // The amount row: the amount in USDT, else why it does not show yet.
    static QString amountText(const AmountToSend& toSend, bool chinese);
    // The five lines; without an amount the second says when it shows.
    static QString instructions(std::optional<double> amount, const QString& network, bool chinese);

private:
    std::optional<QByteArray> _readReceipt(const QString& path, const ScreenContext& context) const;
    PaymentReceiptRequest _receiptRequest(const PaymentCheckout& checkout, const QString& notes) const;

    PaymentRoadHost& _host;
    PaymentClients& _clients;
    std::optional<UsdtSettings> _settings;
    bool _isLoadingSettings = false;
    std::optional<QString> _receiptImage;
    std::optional<QString> _receiptImageBase64;
};
