/*
 * Checks how SubscriptionPlan turns JSON into a plan and the plan into display text. Each test
 * feeds JSON text through the plan() helper, or builds a plan directly, and compares fields or
 * formatted strings. The expected behaviour is lenient: a value of the wrong kind becomes a
 * default instead of making the read fail. Test slots with a matching _data slot run once per row
 * of that table, so most cases are added as a row.
 */
#include "models/RecordTestHelpers.h"
#include "models/SubscriptionPlan.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace RecordTest;

namespace {
// Parses the text and returns the plan by value. qFatal ends the whole test process when nothing
// was read, so the dereference below is reached only with a value, and a refused input shows up as
// an abort instead of a failed comparison.
SubscriptionPlan plan(const QString& text)
{
    const auto read = SubscriptionPlan::fromJson(json(text));
    if (!read)
        qFatal("plan not read");
    return *read;
}
} // namespace

class SubscriptionPlanTest : public QObject
{
    Q_OBJECT

private slots:
    void readsLeniently()
    {
        // Covers the conversions in one object: digit text becomes a number for id and price, the
        // number 1 counts as true, a missing type becomes "basic", and nameCn takes the value of
        // name because name_cn is absent.
        const SubscriptionPlan p = plan(R"({"id": "12", "name": "Premium", "price": "9.9", "duration": 30, "popular": 1})");
        QCOMPARE(p.id, 12);
        QCOMPARE(p.nameCn, QString("Premium"));
        QCOMPARE(p.price, 9.9);
        QCOMPARE(p.type, QString("basic"));
        QVERIFY(p.popular);
        const SubscriptionPlan empty = plan("{}");
        QCOMPARE(empty.id, 0);
        QCOMPARE(empty.price, 0.0);
        QVERIFY(empty.name.isEmpty() && empty.features.isEmpty() && !empty.originalPrice && !empty.popular);
        // The text "12" is accepted as an id above, but the real number 3.0 is not and gives 0.
        // The unreadable price next to it does not make the read fail.
        QCOMPARE(plan(R"({"id": 3.0, "price": "free", "name": 5})").id, 0);
        QCOMPARE(plan(R"({"name": 5})").name, QString("5"));
        // Qt's text-to-double conversion accepts "inf" as infinity, so a price needs its own check
        // to stay finite; 0.0 is the expected fallback.
        QCOMPARE(plan(R"({"price": "inf"})").price, 0.0);
    }

    void duration_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("days");
        // The word "trial" stands for 7 days. Other words, such as "monthly" below, give 0, as do
        // fractions and null.
        QTest::newRow("trial") << R"("trial")" << qint64(7);
        QTest::newRow("text 30") << R"("30")" << qint64(30);
        QTest::newRow("number 30") << "30" << qint64(30);
        QTest::newRow("monthly") << R"("monthly")" << qint64(0);
        QTest::newRow("real") << "30.5" << qint64(0);
        QTest::newRow("null") << "null" << qint64(0);
    }
    void duration()
    {
        QFETCH(QString, value);
        QFETCH(qint64, days);
        // The value is pasted into the JSON unquoted, which is why text rows carry their own
        // quotes: "30" in quotes tests a string and bare 30 a number.
        QCOMPARE(plan(R"({"duration": )" + value + "}").duration, days);
    }

    void popular_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("popular");
        QTest::newRow("true") << "true" << true;
        QTest::newRow("1") << "1" << true;
        QTest::newRow("text 1") << R"("1")" << true;
        // Only true, the number 1 and the text "1" are expected to set the flag in this table; the
        // text "true" does not, unlike is_current in UserDevice.
        QTest::newRow("text true") << R"("true")" << false;
        QTest::newRow("2") << "2" << false;
        QTest::newRow("false") << "false" << false;
    }
    void popular()
    {
        QFETCH(QString, value);
        QFETCH(bool, popular);
        QCOMPARE(plan(R"({"popular": )" + value + "}").popular, popular);
    }

    void localisedNameAndFeatures()
    {
        const SubscriptionPlan noCn = plan(R"({"name": "Basic"})");
        QCOMPARE(noCn.getLocalizedName("zh"), QString("Basic"));
        // An empty Chinese name counts as missing, so the reader never gets a blank title when
        // name has text.
        QCOMPARE(plan(R"({"name": "Basic", "name_cn": ""})").getLocalizedName("zh"), QString("Basic"));
        // features_cn is an object here instead of a list: its values are taken and its keys
        // dropped, giving "甲" and "2". Numbers in either form become text.
        const SubscriptionPlan both = plan(R"({"name": "Basic", "name_cn": "基础", "features": ["a", 2], "features_cn": {"x": "甲", "y": 2}})");
        QCOMPARE(both.getLocalizedName("zh"), QString("基础"));
        QCOMPARE(both.getLocalizedName("en"), QString("Basic"));
        QCOMPARE(both.getLocalizedFeatures("en"), QStringList({"a", "2"}));
        QCOMPARE(both.getLocalizedFeatures("zh"), QStringList({"甲", "2"}));
        // A features_cn that is neither list nor object yields nothing, so the Chinese request
        // falls back to the general features.
        QCOMPARE(plan(R"({"features": ["a"], "features_cn": "no list"})").getLocalizedFeatures("zh"), QStringList({"a"}));
    }

    void durationText_data()
    {
        QTest::addColumn<qint64>("days");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("0") << qint64(0) << "0 days" << "0 天";
        QTest::newRow("1") << qint64(1) << "1 day" << "1 天";
        QTest::newRow("7") << qint64(7) << "7 days" << "7 天";
        QTest::newRow("30") << qint64(30) << "1 month" << "1 个月";
        QTest::newRow("90") << qint64(90) << "3 months" << "3 个月";
        // These rows fix the unit boundaries. 364 days is still shown in months, 364 / 30 = 12
        // with the remainder dropped, while 365 switches to years. The 1 rows check the English
        // singular.
        QTest::newRow("364") << qint64(364) << "12 months" << "12 个月";
        QTest::newRow("365") << qint64(365) << "1 year" << "1 年";
        QTest::newRow("730") << qint64(730) << "2 years" << "2 年";
    }
    void durationText()
    {
        QFETCH(qint64, days);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        const SubscriptionPlan p{.duration = days};
        QCOMPARE(p.getLocalizedDurationText("en"), english);
        QCOMPARE(p.getLocalizedDurationText("zh"), chinese);
    }

    void pricesAndSaving_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("original");
        QTest::addColumn<qint64>("saving");
        // The saving is the discount relative to the original price: (10 - 7.5) / 10 = 25 percent.
        QTest::newRow("quarter off") << R"({"price": 7.5, "originalPrice": 10})" << "$7.50" << "$10.00" << qint64(25);
        QTest::newRow("snake case") << R"({"price": "9.9", "original_price": "19.8"})" << "$9.90" << "$19.80" << qint64(50);
        // A camel-case key that is present but unreadable still hides original_price, so there is
        // no original price and no saving. The next row shows that null, by contrast, lets the
        // snake-case key be used.
        QTest::newRow("unreadable camel, no fallback") << R"({"price": 5, "originalPrice": "n/a", "original_price": 10})"
                                                       << "$5.00" << "" << qint64(0);
        QTest::newRow("camel null falls back") << R"({"price": 5, "originalPrice": null, "original_price": 10})"
                                               << "$5.00" << "$10.00" << qint64(50);
        // An original price equal to the current one is no discount, so it is formatted as empty
        // text and the saving is 0.
        QTest::newRow("not above the price") << R"({"price": 5, "originalPrice": 5})" << "$5.00" << "" << qint64(0);
        // (100 - 87.5) / 100 is 12.5 percent, which must become 13; truncation would give 12.
        QTest::newRow("half rounds up") << R"({"price": 87.5, "originalPrice": 100})" << "$87.50" << "$100.00" << qint64(13);
    }
    void pricesAndSaving()
    {
        QFETCH(QString, answer);
        QFETCH(QString, price);
        QFETCH(QString, original);
        QFETCH(qint64, saving);
        const SubscriptionPlan p = plan(answer);
        QCOMPARE(p.getFormattedPrice(), price);
        QCOMPARE(p.getFormattedOriginalPrice(), original);
        QCOMPARE(p.getSavingPercentage(), saving);
    }

    void neverFailsOnContent()
    {
        // Starts from a plan with a valid value under each key, so that the helper has real fields
        // to disturb. The expected result is 0 because this reader defaults bad values; the strict
        // records elsewhere expect more than 0.
        const Json valid = json(R"({"id": 1, "name": "n", "name_cn": "c", "description": "d", "price": 1, "duration": 30, "type": "t", "features": [], "features_cn": [], "originalPrice": 2, "popular": true})");
        QCOMPARE(readWithHostileValues(valid, [](const Json& j, QString* e) { return SubscriptionPlan::fromJson(j, e).has_value(); }), 0);
    }
};

// The .moc include after this line brings in the meta-object code that Q_OBJECT needs for a class
// defined in a .cpp file. Without it the slots could not be found and run by Qt Test.
QV_REGISTER_TEST(SubscriptionPlanTest)
#include "SubscriptionPlanTest.moc"
