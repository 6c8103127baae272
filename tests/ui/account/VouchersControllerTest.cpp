/*
 * Checks how the vouchers tab loads its list, how a voucher is turned into a card, and how a code
 * is copied. The controller gets its answer, token, clipboard and screen through seams that read
 * this class's members when they are called, so a test steers a load by setting _answer, _throws
 * or _token just before it. init() puts these members back and builds a new controller for each
 * test row. The formatting tests call VoucherCardFormat directly and need no load.
 */
#include "models/Voucher.h"
#include "support/ConsoleCapture.h"
#include "support/ScreenFakes.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/account/VoucherCardFormat.h"
#include "ui/account/VouchersController.h"

#include <QTest>
#include <stdexcept>

namespace {
// Builds the smallest voucher the tests need; the code "A" gets the id "id-A". The std::string is
// needed because two plain character pointers cannot be added.
Json voucherJson(const char* code, const char* type = "percentage", double value = 10)
{
    return {{"id", std::string("id-") + code}, {"code", code}, {"type", type}, {"value", value}};
}

// Keeps the controller's order, so a comparison of codes checks the order of the list as well as
// its content.
QStringList voucherCodes(const VouchersController& controller)
{
    QStringList codes;
    for (const Voucher& voucher : controller.vouchers())
        codes.append(voucher.code);
    return codes;
}
} // namespace

// The vouchers tab: a list read whole or shown empty, the card's value, icon, colour, state
// and status row, and the copy of a code in every state.
class VouchersControllerTest : public QObject
{
    Q_OBJECT

    ScriptedScreen _screen;
    std::unique_ptr<VouchersController> _controller;
    // Returned by the fetch seam as it stands at the time of the call, so it can be changed
    // between two loads of the same controller.
    Json _answer;
    bool _throws = false;
    // An empty optional stands for nobody signed in.
    std::optional<QString> _token = QString("token-1");
    QStringList _copied;

private slots:
    void init()
    {
        _screen = ScriptedScreen();
        _answer = Json();
        _throws = false;
        _token = QString("token-1");
        _copied.clear();
        _controller = std::make_unique<VouchersController>();
        VouchersController::Seams seams;
        seams.context = [this](QObject*) { return _screen.context(); };
        // The seam is a coroutine, so the exception is kept in its task and comes out where the
        // controller awaits it, as a failed request would.
        seams.fetch = [this](QString) -> QCoro::Task<Json> {
            if (_throws)
                throw std::runtime_error("connection refused");
            co_return _answer;
        };
        seams.token = [this] { return _token; };
        seams.copyText = [this](const QString& text) { _copied.append(text); };
        _controller->setSeams(seams);
    }

    void cleanup() { _controller.reset(); }

    void aLoadShowsTheWholeListOrNothing_data()
    {
        QTest::addColumn<Json>("answer");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QStringList>("codes");
        // Shared by the good row and by the rows that must fail for another reason, so there the
        // list itself cannot be the cause of the empty result.
        const Json two = Json::array({voucherJson("A"), voucherJson("B")});
        QTest::newRow("two vouchers") << Json{{"success", true}, {"data", two}} << false << true << QStringList{"A", "B"};
        QTest::newRow("an empty list") << Json{{"success", true}, {"data", Json::array()}} << false << true << QStringList{};
        QTest::newRow("data missing") << Json{{"success", true}} << false << true << QStringList{};
        // The data is a single object here instead of an array, and its valid code must not be
        // picked up.
        QTest::newRow("data not a list") << Json{{"success", true}, {"data", {{"code", "A"}}}} << false << true
                                         << QStringList{};
        QTest::newRow("not a success") << Json{{"success", false}, {"data", two}, {"message", "no"}} << false << true
                                       << QStringList{};
        // One bad element empties the list: "A" is valid but is not shown beside the blank code.
        // The next row asks the same for an element that is a number.
        QTest::newRow("one blank code") << Json{{"success", true}, {"data", Json::array({voucherJson("A"), voucherJson(" ")})}}
                                        << false << true << QStringList{};
        QTest::newRow("one element not a map") << Json{{"success", true}, {"data", Json::array({voucherJson("A"), 3})}}
                                               << false << true << QStringList{};
        QTest::newRow("the request throws") << Json() << true << true << QStringList{};
        // The answer would load two vouchers, so only the missing token can explain the empty
        // list.
        QTest::newRow("no token") << Json{{"success", true}, {"data", two}} << false << false << QStringList{};
    }

    void aLoadShowsTheWholeListOrNothing()
    {
        QFETCH(Json, answer);
        QFETCH(bool, throws);
        QFETCH(bool, signedIn);
        QFETCH(QStringList, codes);
        // A first load fills the list with "OLD". Without it an empty result would prove nothing,
        // since a new controller might simply never have been filled.
        _answer = Json{{"success", true}, {"data", Json::array({voucherJson("OLD")})}};
        runTask(_controller->_loadAvailableVouchers());
        QCOMPARE(voucherCodes(*_controller), QStringList{"OLD"});
        _answer = answer;
        _throws = throws;
        if (!signedIn)
            _token.reset();
        // Capture starts after the first load, so the check for the token covers the output of the
        // second load only.
        ConsoleCapture console(false);
        runTask(_controller->_loadAvailableVouchers());
        QCOMPARE(voucherCodes(*_controller), codes);
        QVERIFY(!_controller->isLoading());
        // A failed load is silent on the screen: the empty list is its only sign, and no notice
        // may be logged.
        QVERIFY(_screen.script->log.filter("notice:").isEmpty());
        // The bearer's token must not reach the console on any of these paths, including the one
        // where the request throws.
        QVERIFY(!console.text().contains("token-1"));
    }

    void theValueBadgeGoesByTheKind_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // Percentages and days drop the fraction, so 12.7 gives 12 and 7.9 gives 7, while a fixed
        // amount is rounded, so 9.6 gives 10. A type that is not recognised falls back to the
        // percentage text.
        QTest::newRow("percentage cut") << "percentage" << 12.7 << "12% OFF";
        QTest::newRow("fixed amount rounded") << "fixed_amount" << 9.6 << "$10 OFF";
        QTest::newRow("days") << "premium_days" << 30.0 << "30 Days";
        QTest::newRow("free trial in capitals") << "FREE_TRIAL" << 7.9 << "7 Days";
        QTest::newRow("plan upgrade reads as percentage") << "plan_upgrade" << 5.0 << "5% OFF";
        QTest::newRow("unknown type") << "mystery" << 3.0 << "3% OFF";
    }

    void theValueBadgeGoesByTheKind()
    {
        QFETCH(QString, type);
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(VoucherCardFormat::formattedValue(type, value), text);
    }

    void theTypeTextPicksIconAndColour_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("color");
        // Letter case does not matter, and a part of the text is enough: "Discount_Percentage"
        // counts as a percentage. A type that matches nothing gets the general offer icon in
        // blueGrey.
        QTest::newRow("percentage") << "Discount_Percentage" << "percent" << "blue";
        QTest::newRow("amount") << "amount" << "attach_money" << "green";
        QTest::newRow("free trial in capitals") << "FREE_TRIAL" << "calendar_today" << "orange";
        QTest::newRow("plan upgrade") << "plan_upgrade" << "arrow_upward" << "purple";
        QTest::newRow("anything else") << "gift" << "local_offer" << "blueGrey";
    }

    void theTypeTextPicksIconAndColour()
    {
        QFETCH(QString, type);
        QFETCH(QString, icon);
        QFETCH(QString, color);
        QCOMPARE(VoucherCardFormat::typeIcon(type), icon);
        QCOMPARE(VoucherCardFormat::typeColor(type), color);
    }

    void theCardsStateAndStatusRow_data()
    {
        QTest::addColumn<QVariant>("expires");
        QTest::addColumn<QVariant>("redeemed");
        QTest::addColumn<QStringList>("shown");
        // The list holds state, label, value and colour in that order. Dates read day/month/year
        // without leading zeros, so 2999-05-03 becomes 3/5/2999. The years 2999 and 2001 lie far
        // enough from today that the rows do not change with the clock.
        QTest::newRow("no expiry") << QVariant() << QVariant() << QStringList{"active", "Valid until", "Forever", "muted"};
        QTest::newRow("valid") << QVariant("2999-05-03T00:00:00") << QVariant()
                               << QStringList{"active", "Valid until", "3/5/2999", "muted"};
        QTest::newRow("expired") << QVariant("2001-05-03T00:00:00") << QVariant()
                                 << QStringList{"expired", "Expired", "3/5/2001", "red"};
        QTest::newRow("redeemed") << QVariant() << QVariant("2024-01-09T10:00:00")
                                  << QStringList{"redeemed", "Redeemed", "9/1/2024", "green"};
        // State and status row are decided apart: expiry wins for the state, redemption wins for
        // the label, date and colour.
        QTest::newRow("redeemed and expired") << QVariant("2001-05-03T00:00:00") << QVariant("2000-12-31T10:00:00")
                                              << QStringList{"expired", "Redeemed", "31/12/2000", "green"};
    }

    void theCardsStateAndStatusRow()
    {
        QFETCH(QVariant, expires);
        QFETCH(QVariant, redeemed);
        QFETCH(QStringList, shown);
        Json json = voucherJson("A");
        // An invalid QVariant means that the field is left out of the JSON altogether, not sent as
        // null or as empty text.
        if (expires.isValid())
            json["expires_at"] = expires.toString().toStdString();
        if (redeemed.isValid())
            json["redeemed_at"] = redeemed.toString().toStdString();
        const std::optional<Voucher> voucher = Voucher::fromJson(json);
        QVERIFY(voucher);
        const QVariantMap card = VoucherCardFormat::cardOf(*voucher, false);
        // Comparing the four values as one list shows a mismatch in the order the rows are written
        // in.
        QCOMPARE((QStringList{card["state"].toString(), card["statusLabel"].toString(), card["statusValue"].toString(),
                              card["statusColor"].toString()}),
                 shown);
    }

    void everyCardCopiesItsCodeWithAShortNotice()
    {
        _answer = Json{{"success", true},
                       {"data", Json::array({voucherJson("EXPIRED1"), voucherJson("LIVE2")})}};
        // Only the first voucher gets a past expiry date, and it must be set before the load,
        // because the seam hands out _answer as it is at that moment.
        _answer["data"][0]["expires_at"] = "2001-01-01T00:00:00";
        runTask(_controller->_loadAvailableVouchers());
        // Makes sure the card really is expired; otherwise the copy below would only show that a
        // live code can be copied.
        QCOMPARE(_controller->cards().first().toMap()["state"].toString(), QString("expired"));
        _controller->copyCode("EXPIRED1");
        QCOMPARE(_copied, QStringList{"EXPIRED1"});
        // A log entry reads kind, colour, milliseconds, text, so this is a green notice shown for
        // one second. Copy and notice are both done when copyCode() returns, so no wait is needed.
        QCOMPARE(_screen.script->log.filter("notice:"), QStringList{"notice:green:1000:Voucher code copied: EXPIRED1"});
    }
};

QV_REGISTER_TEST(VouchersControllerTest)
#include "VouchersControllerTest.moc"
