#include "PaymentScreenshots.h"

#include "SandboxDriver.h"
#include "ShellSteps.h"

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QUrl>

namespace {

constexpr int paymentScreenshotPlansTab = 2;

// A small picture of a transfer for the receipt card, written once into the shots' folder.
QString paymentScreenshotReceipt(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("sandbox-receipt.png"));
    QImage image(360, 640, QImage::Format_RGB32);
    image.fill(QColor("#F4F6FA"));
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 360, 96), QColor("#26A17B"));
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("sans"), 20, QFont::Bold));
    painter.drawText(QRect(0, 0, 360, 96), Qt::AlignCenter, QStringLiteral("Transfer sent"));
    painter.setPen(QColor("#333333"));
    painter.setFont(QFont(QStringLiteral("sans"), 16));
    painter.drawText(QRect(24, 140, 312, 40), Qt::AlignLeft, QStringLiteral("9.99 USDT"));
    painter.drawText(QRect(24, 190, 312, 40), Qt::AlignLeft, QStringLiteral("Network: TRC20"));
    painter.end();
    image.save(path);
    return path;
}

QCoro::Task<> paymentScreenshotMethod(SandboxDriver& driver, int index, QString method, QString shot)
{
    driver.setProperty("paymentMethodBox", "currentIndex", index);
    driver.call("PaymentScreenNew", "choose", {method});
    auto settling = driver.settle();
    co_await std::move(settling);
    auto shooting = driver.shoot(shot);
    co_await std::move(shooting);
}

} // namespace

namespace PaymentScreenshots {

QCoro::Task<> run(SandboxDriver& driver, QString code)
{
    auto plans = ShellSteps::showTab(driver, paymentScreenshotPlansTab);
    co_await std::move(plans);
    auto listed = driver.waitFor([&driver] { return driver.find("planCard1") != nullptr; }, 5000ms);
    co_await std::move(listed);
    driver.call("SubscriptionFragment", "select", {1});
    auto catalogue = driver.shoot("plans-selected-" + code);
    co_await std::move(catalogue);

    const QVariantMap plan{{"id", 2}, {"name", "Premium"}, {"nameCn", "高级版"}, {"price", 9.99}};
    driver.call(QString(), "pushPageForResult", {QStringLiteral("screens/payment/PaymentScreenNew.qml"), QVariantMap{{"plan", plan}}});
    auto pushed = driver.waitFor([&driver] { return driver.find("paymentScreenController") != nullptr; }, 3000ms);
    co_await std::move(pushed);
    auto opened = driver.shoot("checkout-" + code);
    co_await std::move(opened);

    driver.setProperty("paymentScreenController", "voucherCode", QStringLiteral("SANDBOX2"));
    driver.call("paymentScreenController", "applyVoucher");
    auto discounted = driver.waitFor(
        [&driver] { return driver.find("paymentScreenController")->property("hasDiscount").toBool(); }, 5000ms);
    co_await std::move(discounted);
    auto stripe = paymentScreenshotMethod(driver, 2, "stripe", "checkout-card-" + code);
    co_await std::move(stripe);
    auto wechat = paymentScreenshotMethod(driver, 1, "wechat", "checkout-wechat-" + code);
    co_await std::move(wechat);

    driver.call("PaymentScreenNew", "useReceipt", {paymentScreenshotReceipt(driver.folder())});
    auto usdt = paymentScreenshotMethod(driver, 3, "usdt", "checkout-usdt-" + code);
    co_await std::move(usdt);
    driver.setProperty("paymentScreenController", "notes", QString());

    auto alipay = paymentScreenshotMethod(driver, 0, "alipay", "checkout-alipay-" + code);
    co_await std::move(alipay);
    driver.call("paymentScreenController", "submitPayment");
    auto dialog = driver.waitForOpened(QStringLiteral("AlipayPaymentDialog"), 5000ms);
    co_await std::move(dialog);
    auto waiting = driver.waitFor(
        [&driver] {
            QObject* status = driver.find("orderStatus");
            return status && status->property("text").toString().contains(QStringLiteral("60"));
        },
        8000ms);
    co_await std::move(waiting);
    auto waitingShot = driver.shoot("order-waiting-" + code);
    co_await std::move(waitingShot);
    // The sandbox's order is paid at its second check; the dialog stays 1 s on the green text.
    auto paid = driver.waitFor(
        [&driver] {
            QObject* status = driver.find("orderStatus");
            return status && status->property("color").value<QColor>() == QColor("#43A047");
        },
        8000ms);
    co_await std::move(paid);
    auto paidShot = driver.shoot("order-paid-" + code);
    co_await std::move(paidShot);
    auto closed = driver.waitFor([&driver] { return driver.find("paymentScreenController") == nullptr; }, 8000ms);
    co_await std::move(closed);
    auto settling = driver.settle();
    co_await std::move(settling);
}

QCoro::Task<bool> buyWithOrderChannel(SandboxDriver& driver)
{
    auto plans = ShellSteps::showTab(driver, paymentScreenshotPlansTab);
    co_await std::move(plans);
    auto listed = driver.waitFor([&driver] { return driver.find("planCard1") != nullptr; }, 5000ms);
    co_await std::move(listed);
    driver.call("SubscriptionFragment", "select", {1});
    driver.call("SubscriptionFragment", "buy", {1});
    auto pushed = driver.waitFor([&driver] { return driver.find("paymentScreenController") != nullptr; }, 3000ms);
    const bool checkoutOpened = co_await std::move(pushed);
    auto choosing = paymentScreenshotMethod(driver, 0, "alipay", "tour-checkout");
    co_await std::move(choosing);
    driver.call("paymentScreenController", "submitPayment");
    auto dialog = driver.waitForOpened(QStringLiteral("AlipayPaymentDialog"), 5000ms);
    const bool dialogOpened = co_await std::move(dialog);
    auto shot = driver.shoot("tour-order-dialog");
    co_await std::move(shot);
    auto closed = driver.waitFor([&driver] { return driver.find("paymentScreenController") == nullptr; }, 15000ms);
    const bool paid = co_await std::move(closed);
    auto bought = driver.shoot("tour-plan-bought");
    co_await std::move(bought);
    co_return checkoutOpened && dialogOpened && paid;
}

} // namespace PaymentScreenshots
