/*
 * Checks which addresses PaymentLinkPolicy lets through for its three kinds of use, and that a
 * refused one does not get as far as the URL launcher. A table pairs an address and a kind with
 * the expected verdict; the test asks isAllowed() and open() for the same pair and then counts
 * what reached the fake launcher. That launcher is shared by the tests, so they compare its lists
 * before and after, and cleanup() puts back the one flag a test changes.
 */
#include "platform/PlatformContext.h"
#include "support/FakeUrlLauncher.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "ui/plans/PaymentLinkPolicy.h"

#include <QTest>

// Makes the enum known to QVariant, so that it can be a column of test data. The macro has to
// stand outside the anonymous namespace and the class.
Q_DECLARE_METATYPE(PaymentLinkPolicy::Kind)

// The addresses of a backend answer that the payment screens may hand to the system: only
// what is allowed ever reaches the URL launcher.
class PaymentLinkPolicyTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;

private slots:
    void initTestCase() { _platform = TestPlatform::install(); }

    void onlyAllowedAddressesReachTheLauncher_data()
    {
        using Kind = PaymentLinkPolicy::Kind;
        // The kind decides, not the address alone: a weixin address is opened as a wallet link and
        // refused as a QR image, and an alipays address is refused as a checkout page. Plain http
        // is refused for the three kinds.
        QTest::addColumn<QString>("address");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("opened");
        QTest::newRow("checkout https") << "https://checkout.example.com/c/1" << Kind::checkoutPage << true;
        // A scheme's case does not matter.
        QTest::newRow("checkout HTTPS in capitals") << "HTTPS://checkout.example.com/c/1" << Kind::checkoutPage << true;
        QTest::newRow("checkout http") << "http://checkout.example.com/c/1" << Kind::checkoutPage << false;
        QTest::newRow("checkout javascript") << "javascript:alert(1)" << Kind::checkoutPage << false;
        QTest::newRow("checkout file") << "file:///C:/Windows/System32/calc.exe" << Kind::checkoutPage << false;
        QTest::newRow("checkout wallet scheme") << "alipays://platformapi/startapp?x=1" << Kind::checkoutPage << false;
        // The right scheme is not enough: three slashes leave the host empty.
        QTest::newRow("checkout https without host") << "https:///path" << Kind::checkoutPage << false;
        QTest::newRow("checkout empty") << "" << Kind::checkoutPage << false;
        QTest::newRow("wallet https") << "https://pay.example.com/o/QV1" << Kind::walletLink << true;
        QTest::newRow("wallet alipays") << "alipays://platformapi/startapp?saId=10000007" << Kind::walletLink << true;
        QTest::newRow("wallet weixin") << "weixin://wxpay/bizpayurl?pr=abc" << Kind::walletLink << true;
        QTest::newRow("wallet http") << "http://pay.example.com/o/QV1" << Kind::walletLink << false;
        QTest::newRow("wallet javascript") << "javascript:alert(1)" << Kind::walletLink << false;
        QTest::newRow("wallet file") << "file:///etc/passwd" << Kind::walletLink << false;
        QTest::newRow("wallet other program") << "ms-settings:network" << Kind::walletLink << false;
        QTest::newRow("qr image https") << "https://cdn.example.com/qr.png" << Kind::qrImage << true;
        QTest::newRow("qr image http") << "http://cdn.example.com/qr.png" << Kind::qrImage << false;
        QTest::newRow("qr image wallet scheme") << "weixin://x" << Kind::qrImage << false;
    }
    void onlyAllowedAddressesReachTheLauncher()
    {
        QFETCH(QString, address);
        QFETCH(PaymentLinkPolicy::Kind, kind);
        QFETCH(bool, opened);
        FakeUrlLauncher* launcher = _platform->urlLauncher();
        // The launcher's lists grow from row to row, so the differences count, not the sizes.
        const qsizetype askedBefore = launcher->asked().size();
        const qsizetype openedBefore = launcher->opened().size();

        QCOMPARE(PaymentLinkPolicy::isAllowed(address, kind), opened);
        QCOMPARE(PaymentLinkPolicy::open(address, kind), opened);
        // Covers both calls above: one question in all for an allowed address means that
        // isAllowed() did not ask the system itself.
        QCOMPARE(launcher->asked().size() - askedBefore, opened ? 1 : 0);
        QCOMPARE(launcher->opened().size() - openedBefore, opened ? 1 : 0);
        // QUrl writes the scheme in lower case, so the row with "HTTPS" matches only when case is
        // left aside.
        if (opened)
            QCOMPARE(launcher->opened().last().toString().toLower(), address.toLower());
    }

    void anAllowedAddressTheSystemCannotOpenIsNotOpened()
    {
        FakeUrlLauncher* launcher = _platform->urlLauncher();
        // Here the policy agrees and the system does not: open() must then report false and start
        // nothing.
        launcher->canOpenAnswer = false;
        const qsizetype openedBefore = launcher->opened().size();
        QVERIFY(!PaymentLinkPolicy::open("weixin://wxpay/bizpayurl?pr=abc", PaymentLinkPolicy::Kind::walletLink));
        QCOMPARE(launcher->opened().size(), openedBefore);
    }

    // Runs after a failed test too, so the changed flag does not reach the next one.
    void cleanup() { _platform->urlLauncher()->canOpenAnswer = true; }
};

QV_REGISTER_TEST(PaymentLinkPolicyTest)
#include "PaymentLinkPolicyTest.moc"
