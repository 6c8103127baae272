/*
 * Checks how a voucher is read from JSON, what status and texts it derives, and what it writes
 * back. Tests build vouchers through voucher(), which appends fields to a minimal document, or
 * call Voucher::fromJson directly where a refusal is expected. Status and remaining days depend on
 * the current time, so a manual clock is installed around each test and the expiry dates in the
 * rows are chosen relative to it. Table tests come in pairs: a _data slot fills the rows, and the
 * slot of the same name without the suffix runs once per row.
 */
#include "models/RecordTestHelpers.h"
#include "models/Voucher.h"
#include "support/ManualClock.h"
#include "support/TestRegistry.h"

#include <QSet>
#include <QTest>

using namespace RecordTest;

class VoucherTest : public QObject
{
    Q_OBJECT

private:
    // Noon on 1 March 2025, local time. Moving it changes the expected day counts and statuses in
    // statusPriority_data() and textsAndDates().
    ManualClock _clock{DateTime::local(2025, 3, 1, 12, 0)};

    // The extra fields are pasted in before the closing brace, so the text must be empty or start
    // with a comma. A document that is refused ends the whole run through qFatal, so this helper
    // only suits input that must be readable.
    Voucher voucher(const QString& fields)
    {
        QString error;
        const auto read = Voucher::fromJson(json(R"({"id": "v1", "code": "SAVE10")" + fields + "}"), &error);
        if (!read)
            qFatal("voucher not read: %s", qPrintable(error));
        return *read;
    }

private slots:
    void init() { Clock::install(&_clock); }
    // Takes the clock out again, so that no pointer to a member of this object stays installed
    // after the test.
    void cleanup() { Clock::install(nullptr); }

    void readsValuesAndAmounts()
    {
        // A number given as text does not fail the read here; the value falls back to 0.0, while
        // an integer 10 is widened to 10.0.
        QCOMPARE(voucher(R"(, "value": "10")").value, 0.0);
        QCOMPARE(voucher(R"(, "value": 10)").value, 10.0);
        // The two spellings differ in strictness: min_purchase_amount takes the integer 50, but
        // min_amount has to be a real such as 50.0. The integer form of min_amount is among the
        // failures below.
        QCOMPARE(voucher(R"(, "min_purchase_amount": 50)").minAmount, std::optional<double>(50.0));
        QCOMPARE(voucher(R"(, "min_amount": 50.0)").minAmount, std::optional<double>(50.0));
        // Once max_discount_amount is present, the unusable text under max_discount no longer
        // matters.
        QCOMPARE(voucher(R"(, "max_discount_amount": 5, "max_discount": "x")").maxDiscount, std::optional<double>(5.0));
        QCOMPARE(voucher(R"(, "usage_limit": 3)").usageLimit, std::optional<qint64>(3));
        const Voucher plain = voucher("");
        QCOMPARE(plain.type, QString("percentage"));
        QCOMPARE(plain.visibility, QString("visible"));
        QCOMPARE(plain.usedCount, 0);
        QVERIFY(!plain.minAmount && !plain.expiresAt && !plain.usageLimit);
        // The document now holds id twice, "v1" and then 42. The later one counts, and the number
        // is turned into text.
        QCOMPARE(voucher(R"(, "id": 42)").id, QString("42"));
    }

    void activeFlag_data()
    {
        QTest::addColumn<QString>("fields");
        QTest::addColumn<bool>("active");
        QTest::newRow("status active") << R"(, "status": "active")" << true;
        QTest::newRow("status other") << R"(, "status": "used")" << false;
        QTest::newRow("neither") << "" << false;
        // An explicit is_active decides alone; status is consulted only when the flag is absent,
        // and then only "active" gives true.
        QTest::newRow("flag wins") << R"(, "is_active": false, "status": "active")" << false;
        QTest::newRow("flag true") << R"(, "is_active": true)" << true;
    }
    void activeFlag()
    {
        QFETCH(QString, fields);
        QFETCH(bool, active);
        QCOMPARE(voucher(fields).isActive, active);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("document");
        // Either the name of the offending field, which must occur somewhere in the message, or a
        // complete message starting with "Voucher ".
        QTest::addColumn<QString>("reason");
        QTest::newRow("integer min_amount") << R"({"id": "1", "code": "c", "min_amount": 50})" << "min_amount";
        QTest::newRow("integer max_discount") << R"({"id": "1", "code": "c", "max_discount": 5})" << "max_discount";
        QTest::newRow("text min_purchase_amount") << R"({"id": "1", "code": "c", "min_purchase_amount": "50"})" << "min_purchase_amount";
        QTest::newRow("real usage_limit") << R"({"id": "1", "code": "c", "usage_limit": 3.0})" << "usage_limit";
        QTest::newRow("text used_count") << R"({"id": "1", "code": "c", "used_count": "1"})" << "used_count";
        QTest::newRow("text is_active") << R"({"id": "1", "code": "c", "is_active": "true"})" << "is_active";
        // A code of a single space counts as empty.
        QTest::newRow("blank code") << R"({"id": "1", "code": " "})" << "Voucher code cannot be empty";
        QTest::newRow("no id") << R"({"code": "c"})" << "Voucher ID cannot be empty";
        // With both missing the message names the ID, which fixes the order of the two checks.
        QTest::newRow("both empty") << R"({})" << "Voucher ID cannot be empty";
    }
    void failures()
    {
        QFETCH(QString, document);
        QFETCH(QString, reason);
        QString error;
        QVERIFY(!Voucher::fromJson(json(document), &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        // Full messages are compared exactly, since contains() alone would let extra text around
        // them pass.
        if (reason.startsWith("Voucher "))
            QCOMPARE(error, reason);
    }

    void statusPriority_data()
    {
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("status");
        QTest::addColumn<qint64>("days"); // -1: none
        // The expiry lies a month back, yet the days are 0 and not negative.
        QTest::newRow("inactive beats expired") << R"(, "is_active": false, "expires_at": "2025-02-01T00:00:00")" << "Inactive" << qint64(0);
        QTest::newRow("expired beats usage") << R"(, "is_active": true, "expires_at": "2025-02-28T12:00:00", "usage_limit": 1, "used_count": 1)"
                                             << "Expired" << qint64(0);
        // Expiry is exactly 48 hours away, so 2 days; 5 uses of 2 also shows that the limit counts
        // as reached when it is exceeded.
        QTest::newRow("usage beats expiring soon")
            << R"(, "is_active": true, "expires_at": "2025-03-03T12:00:00", "usage_limit": 2, "used_count": 5)" << "Usage Limit Reached" << qint64(2);
        // Days are whole 24-hour spans, rounded down: 30 hours give 1 day and "Expiring Soon".
        QTest::newRow("30 hours is expiring soon") << R"(, "is_active": true, "expires_at": "2025-03-02T18:00:00")" << "Expiring Soon" << qint64(1);
        // 20 hours give 0 days, and 0 is outside the expiring soon range, so the voucher still
        // reads "Active".
        QTest::newRow("20 hours is day 0") << R"(, "is_active": true, "expires_at": "2025-03-02T08:00:00")" << "Active" << qint64(0);
        // valid_until takes precedence over expires_at. It is 8 days and 1 hour ahead, hence 8;
        // the other date is only 12 hours ahead and would give 0.
        QTest::newRow("eight days") << R"(, "is_active": true, "valid_until": "2025-03-09T13:00:00", "expires_at": "2025-03-02")" << "Active" << qint64(8);
        QTest::newRow("no expiry") << R"(, "status": "active")" << "Active" << qint64(-1);
        // A date that cannot be parsed is treated as no expiry and does not fail the read.
        QTest::newRow("unparsable expiry") << R"(, "status": "active", "expires_at": "soon")" << "Active" << qint64(-1);
    }
    void statusPriority()
    {
        QFETCH(QString, fields);
        QFETCH(QString, status);
        QFETCH(qint64, days);
        const Voucher v = voucher(fields);
        QCOMPARE(v.statusText(), status);
        QCOMPARE(v.daysUntilExpiration().value_or(-1), days);
    }

    void typeMapping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("type");
        QTest::newRow("percentage") << "percentage" << int(VoucherType::percentage);
        QTest::newRow("discount_percentage") << "discount_percentage" << int(VoucherType::percentage);
        QTest::newRow("fixed_amount") << "fixed_amount" << int(VoucherType::fixedAmount);
        QTest::newRow("Discount_Amount") << "Discount_Amount" << int(VoucherType::fixedAmount);
        QTest::newRow("amount") << "amount" << int(VoucherType::fixedAmount);
        QTest::newRow("premium_days") << "premium_days" << int(VoucherType::premiumDays);
        QTest::newRow("DAYS") << "DAYS" << int(VoucherType::premiumDays);
        QTest::newRow("Free_Trial") << "Free_Trial" << int(VoucherType::premiumDays);
        // Unknown names fall back to percentage, and the rows above show that letter case is
        // ignored.
        QTest::newRow("plan_upgrade") << "plan_upgrade" << int(VoucherType::percentage);
    }
    void typeMapping()
    {
        QFETCH(QString, text);
        QFETCH(int, type);
        QCOMPARE(int(VoucherTypeExtension::fromString(text)), type);
        // The voucher's own mapping has to agree with the free-standing one for the same text.
        QCOMPARE(int(Voucher{.type = text}.voucherType()), type);
    }

    void textsAndDates()
    {
        QCOMPARE(voucherTypeText(VoucherType::fixedAmount), QString("VoucherType.fixedAmount"));
        // Expiry is 3 days and 22 hours ahead, so 3 whole days, which is within the expiring soon
        // range.
        const Voucher v = voucher(R"(, "type": "amount", "value": 10, "status": "active", "expires_at": "2025-03-05T10:00:00")");
        QCOMPARE(v.toString(), QString("Voucher{id: v1, code: SAVE10, type: amount, value: 10.0, visibility: visible, status: Expiring Soon}"));
        QCOMPARE(voucher(R"(, "value": 2.5)").toString(),
                 QString("Voucher{id: v1, code: SAVE10, type: percentage, value: 2.5, visibility: visible, status: Inactive}"));
        QCOMPARE(voucher(R"(, "expires_at": "2025-03-05")").formattedExpirationDate(), std::optional<QString>("5/3/2025"));
        // The day is taken from the date as written, in UTC. Converting to local time first would
        // give 1/1/2026 in zones east of UTC by half an hour or more.
        QCOMPARE(voucher(R"(, "expires_at": "2025-12-31T23:30:00Z")").formattedExpirationDate(), std::optional<QString>("31/12/2025"));
        QVERIFY(!voucher("").formattedExpirationDate());
    }

    void writesThirteenKeys()
    {
        // visibility and redeemed_at are given but must not be written, and min_purchase_amount
        // has to come out under min_amount.
        const Voucher v = voucher(R"(, "value": 10, "min_purchase_amount": 50, "usage_limit": 3, "expires_at": "2025-03-05T10:00:00.000001", "created_at": "2025-01-01T00:00:00Z", "visibility": "hidden", "redeemed_at": "2025-01-02")");
        const Json written = v.toJson();
        QCOMPARE(keysOf(written), QStringList({"id", "code", "description", "type", "value", "min_amount", "max_discount",
                                               "usage_limit", "used_count", "expires_at", "is_active", "created_at",
                                               "updated_at"}));
        QCOMPARE(dumped(written.at("value")), QString("10.0"));
        // Microseconds survive when they are there; the UTC time below gets three decimals and
        // keeps its Z.
        QCOMPARE(dumped(written.at("expires_at")), QString(R"("2025-03-05T10:00:00.000001")"));
        QCOMPARE(dumped(written.at("created_at")), QString(R"("2025-01-01T00:00:00.000Z")"));
        QVERIFY(written.at("max_discount").is_null() && written.at("updated_at").is_null());
        // Reading the output again only works because amounts are written as reals: an integer
        // under min_amount would be refused.
        const auto back = Voucher::fromJson(written);
        QVERIFY(back);
        QCOMPARE(dumped(back->toJson()), dumped(written));
    }

    void equalityFollowsTheId()
    {
        const Voucher a{.id = "1", .code = "A"};
        const Voucher b{.id = "1", .code = "B"};
        QVERIFY(a == b);
        // a and b collapse into one entry although their codes differ, so the hash must follow the
        // id just as equality does.
        QCOMPARE((QSet<Voucher>{a, b, Voucher{.id = "2"}}).size(), 2);
    }

    void survivesHostileInput()
    {
        // The amounts are 1.5 and 2.5 because whole numbers under min_amount or max_discount would
        // be refused and voucher() would end the run.
        const Json valid = voucher(R"(, "value": 1, "min_amount": 1.5, "max_discount": 2.5, "usage_limit": 1, "expires_at": "2025-03-05")").toJson();
        QVERIFY(readWithHostileValues(valid, [](const Json& j, QString* e) { return Voucher::fromJson(j, e).has_value(); }) > 0);
    }
};

QV_REGISTER_TEST(VoucherTest)
#include "VoucherTest.moc"
