/*
 * Tests the controller behind the plans tab in two ways. Its static functions, which turn an
 * answer or a plan into plans, card maps and feature lines, are called directly with JSON from the
 * data rows. Loading, selecting and buying run on a real controller inside a Bed, whose seams
 * replace the network, the user and the checkout page with lambdas that count and record. Such a
 * test first queues answers or results in the bed, then runs the controller's coroutine through
 * runTask, and at the end reads the controller's state, the bed's counters and the screen's log.
 */
#include "support/ScreenFakes.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/plans/SubscriptionCatalogController.h"
#include "ui/display/SubscriptionLocalizationHelper.h"

#include <QTest>

namespace {

// The entries of extra are written after the four defaults, so one with the same key, such as
// "duration", replaces the default 30.
Json catalogPlan(int id, const char* name, double price, Json extra = Json::object())
{
    Json plan = {{"id", id}, {"name", name}, {"price", price}, {"duration", 30}};
    for (auto& [key, value] : extra.items())
        plan[key] = value;
    return plan;
}

SubscriptionPlan catalogPlanRecord(const Json& json)
{
    // The result is dereferenced unchecked, so a row must hold JSON that fromJson accepts. The
    // feature rows below pass a plan with just a name, so neither an id nor a price is needed for
    // that.
    return *SubscriptionPlan::fromJson(json);
}

} // namespace

// The plans tab: the answer's plans without the trial ones, what a card and the current-plan
// card show, and the purchase road to the checkout page and back.
class SubscriptionCatalogControllerTest : public QObject
{
    Q_OBJECT

    struct Bed
    {
        ScriptedScreen screen;
        // One answer is taken from the front for each fetch. Once the list is empty, a fetch gives
        // an empty JSON object, so a test that loads twice must queue two answers.
        QList<Json> answers;
        int fetches = 0;
        bool hasUser = true;
        // Works like answers: an empty list yields an invalid QVariant, the same value a row uses
        // for a checkout page closed without a result.
        QList<QVariant> checkoutResults;
        QList<QVariantMap> checkoutsOpened;
        int refreshes = 0;
        // Declared last and so destroyed first, while the screen, lists and counters that its
        // seams reach through the bed still exist. Keep it below them.
        SubscriptionCatalogController catalog;

        Bed()
        {
            // The lambdas capture this bed's address, so a Bed has to stay where it was built; a
            // copy or a move would leave the seams pointing at the old one.
            SubscriptionCatalogController::Seams seams;
            seams.context = [this](QObject*) { return screen.context(); };
            seams.fetch = [this](std::optional<QString>, QString) -> QCoro::Task<Json> {
                // Counted before the answer is taken, so fetches also shows requests that found
                // the queue empty.
                ++fetches;
                co_return answers.isEmpty() ? Json::object() : answers.takeFirst();
            };
            seams.hasUser = [this] { return hasUser; };
            seams.openCheckout = [this](QVariantMap plan) -> QCoro::Task<QVariant> {
                checkoutsOpened.append(plan);
                co_return checkoutResults.isEmpty() ? QVariant() : checkoutResults.takeFirst();
            };
            seams.refreshUser = [this]() -> QCoro::Task<> {
                ++refreshes;
                co_return;
            };
            // Does nothing and is not counted: refreshes counts the calls of refreshUser alone.
            seams.refreshUserData = []() -> QCoro::Task<> { co_return; };
            catalog.setSeams(std::move(seams));
        }
    };

private slots:
    void theAnswerGivesThePlansOrTheErrorCard_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("error");
        // Plans 1, 3 and 5 carry "trial" in different case and position. Plan 3 costs 1, so a
        // filter on price 0 would let it through, and plan 1 is marked popular, which must not
        // rescue it. Plans 2 and 4 are left, in that order.
        const Json plans = Json::array({catalogPlan(1, "Free Trial", 0, {{"popular", true}}), catalogPlan(2, "Premium Yearly", 60),
                                        catalogPlan(3, "7-day TRIAL", 1), catalogPlan(4, "Basic Monthly", 5),
                                        catalogPlan(5, "trial", 0)});
        QTest::newRow("trial plans never shown, order kept")
            << QByteArray(Json{{"success", true}, {"data", plans}}.dump().c_str()) << QStringList{"Premium Yearly", "Basic Monthly"}
            << QString();
        // Success alone is not enough: data has to be an array. An object here gives the error
        // text even though it contains a plans list.
        QTest::newRow("data an object") << QByteArray(R"({"success": true, "data": {"plans": []}})") << QStringList()
                                        << "Invalid data format received from server";
        QTest::newRow("refused with a message") << QByteArray(R"({"success": false, "message": "Maintenance"})")
                                                << QStringList() << "Maintenance";
        // Without a message from the server the controller's own text is used, so a refusal does
        // not end in an empty error.
        QTest::newRow("refused without one") << QByteArray(R"({"success": false})") << QStringList()
                                             << "Failed to load subscription plans";
    }
    void theAnswerGivesThePlansOrTheErrorCard()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, names);
        QFETCH(QString, error);
        const SubscriptionCatalogController::Outcome outcome =
            SubscriptionCatalogController::readAnswer(Json::parse(answer.toStdString()));
        QStringList shown;
        for (const SubscriptionPlan& plan : outcome.plans)
            shown.append(plan.name);
        QCOMPARE(shown, names);
        // A missing error is compared as an empty string, which is how the first row states
        // success.
        QCOMPARE(outcome.error.value_or(QString()), error);
    }

    void aCardShowsItsPricesAndSaving_data()
    {
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("saving");
        QTest::addColumn<QString>("duration");
        // The saving is the part taken off the original price: (10 - 7.5) / 10 = 25%. The duration
        // is in days and shown in months, 90 / 30 = 3.
        QTest::newRow("7.50 against 10.00") << QByteArray(R"({"id":1,"name":"Basic","price":7.5,"original_price":10,"duration":90})")
                                            << "en" << "$7.50" << "$10.00" << "Save 25%" << "3 months";
        QTest::newRow("7.50 against 10.00, Chinese")
            << QByteArray(R"({"id":1,"name":"Basic","price":7.5,"original_price":10,"duration":90})") << "zh" << "$7.50"
            << "$10.00" << "省 25%" << "3 个月";
        // An original price that is no higher than the price brings neither a second price nor a
        // saving. 30 days give the singular "1 month".
        QTest::newRow("original equal to the price") << QByteArray(R"({"id":1,"name":"Basic","price":5,"original_price":5,"duration":30})")
                                                     << "en" << "$5.00" << "" << "" << "1 month";
        // A duration of 0 gives an empty text, not "0 months".
        QTest::newRow("no original, duration 0") << QByteArray(R"({"id":1,"name":"Basic","price":9.99,"duration":0})") << "en"
                                                 << "$9.99" << "" << "" << "";
    }
    void aCardShowsItsPricesAndSaving()
    {
        QFETCH(QByteArray, plan);
        QFETCH(QString, language);
        const QVariantMap card =
            SubscriptionCatalogController::card(catalogPlanRecord(Json::parse(plan.toStdString())), language, false);
        // QVariantMap::value gives an invalid QVariant for an absent key, which reads as an empty
        // string. An entry left out and an entry set to "" therefore both satisfy the rows that
        // expect nothing.
        QTEST(card.value("price").toString(), "price");
        QTEST(card.value("originalPrice").toString(), "original");
        QTEST(card.value("saving").toString(), "saving");
        QTEST(card.value("duration").toString(), "duration");
    }

    void featureLinesTakeFourOfTheRightList_data()
    {
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("lines");
        // The plan has no features of its own, so the defaults picked by its name are used and cut
        // after the fourth line.
        QTest::newRow("premium defaults, first four")
            << QByteArray(R"({"name":"Premium Yearly"})") << "en"
            << QStringList{"Unlimited server access", "High-speed connections", "No bandwidth limits", "Priority customer support"};
        // This default list has three entries, so fewer than four lines is a normal result.
        QTest::newRow("other defaults in Chinese") << QByteArray(R"({"name":"Basic"})") << "zh"
                                                   << QStringList{"有限服务器访问", "标准速度", "基本支持"};
        QTest::newRow("six features, four lines") << QByteArray(R"({"name":"X","features":["a","b","c","d","e","f"]})") << "en"
                                                  << QStringList{"a", "b", "c", "d"};
        // A plan's own features win over the Chinese defaults even when they exist in English
        // only.
        QTest::newRow("English features on a Chinese UI") << QByteArray(R"({"name":"X","features":["a"]})") << "zh"
                                                          << QStringList{"a"};
    }
    void featureLinesTakeFourOfTheRightList()
    {
        QFETCH(QByteArray, plan);
        QFETCH(QString, language);
        QTEST(SubscriptionCatalogController::featureLines(catalogPlanRecord(Json::parse(plan.toStdString())), language), "lines");
    }

    void theCurrentPlanCardNamesThePlan_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("premium");
        QTest::newRow("premium yearly") << "premium yearly" << "en" << "Premium Yearly" << true;
        QTest::newRow("premium yearly, Chinese") << "premium yearly" << "zh" << "高级年付" << true;
        // The key is matched without regard to case, and a bare "premium" gets the general plan
        // name rather than a yearly or monthly one.
        QTest::newRow("PREMIUM") << "PREMIUM" << "en" << "Premium Plan" << true;
        // A key that matches no known plan is shown as it came and does not count as premium.
        QTest::newRow("unknown key unchanged") << "vip gold" << "en" << "vip gold" << false;
    }
    void theCurrentPlanCardNamesThePlan()
    {
        QFETCH(QString, key);
        QFETCH(QString, language);
        const QVariantMap card = SubscriptionCatalogController::currentPlanCard(key, std::nullopt, language);
        QTEST(card.value("name").toString(), "name");
        QTEST(card.value("premium").toBool(), "premium");
        // With no expiry date the chip's text is empty, not a label without a date.
        QCOMPARE(card.value("expiry").toString(), QString());
        // Ties the card to the helper: both must give the same name for a key, so a change of the
        // names has to reach both.
        QCOMPARE(SubscriptionLocalizationHelper::getLocalizedPlanName(language, key), card.value("name").toString());
    }

    void theExpiryChipShowsTheRecordsOwnDate()
    {
        // 10:00 at +08:00 is 02:00 UTC, and at UTC-5 it is still 21:00 on 6 March. The chip must
        // print the date as written in the record, 7 March, so converting to local time would
        // shift it by a day there.
        const std::optional<DateTime> expiry = DateTime::parseIso("2025-03-07T10:00:00+08:00");
        QVERIFY(expiry);
        QCOMPARE(SubscriptionCatalogController::currentPlanCard("free", expiry, "en").value("expiry").toString(),
                 QString("Expires on: 2025-03-07"));
        QCOMPARE(SubscriptionCatalogController::currentPlanCard("free", expiry, "zh").value("expiry").toString(),
                 QString("过期日期: 2025-03-07"));
    }

    void retryAfterAnErrorShowsTheGrid()
    {
        Bed bed;
        // The first answer fails because its data is an object, the second holds one valid plan.
        // The queue's order makes the second load the retry.
        bed.answers = {Json{{"success", true}, {"data", Json::object()}},
                       Json{{"success", true}, {"data", Json::array({catalogPlan(2, "Premium", 9)})}}};
        runTask(bed.catalog._loadSubscriptionPlans());
        QCOMPARE(bed.catalog.errorMessage(), QString("Invalid data format received from server"));
        // A failed load has to end the loading state too, or the page would stay on its spinner
        // and offer no retry.
        QVERIFY(!bed.catalog.isLoading());
        runTask(bed.catalog._loadSubscriptionPlans());
        // The second load clears the earlier error; a leftover one would hide the grid although
        // the cards are there.
        QCOMPARE(bed.catalog.errorMessage(), QString());
        QCOMPARE(bed.catalog.cards().size(), 1);
    }

    void anAnswerAfterTheTabWentIsDropped()
    {
        Bed bed;
        bed.answers = {Json{{"success", true}, {"data", Json::array({catalogPlan(2, "Premium", 9)})}}};
        // The view ends before the load is started, so the load has to stop ahead of its fetch:
        // the count stays 0 and the queued answer is never taken.
        bed.screen.script->liveness.end();
        runTask(bed.catalog._loadSubscriptionPlans());
        QVERIFY(bed.catalog.plans().isEmpty());
        QCOMPARE(bed.fetches, 0);
    }

    void onlyTheLastTappedCardIsSelected()
    {
        Bed bed;
        bed.answers = {Json{{"success", true}, {"data", Json::array({catalogPlan(2, "A", 9), catalogPlan(3, "B", 19)})}}};
        runTask(bed.catalog._loadSubscriptionPlans());
        // The second tap moves the selection from card 0 to card 1. The third repeats card 1 and
        // must leave it selected, so a tap selects and does not toggle.
        bed.catalog.selectPlan(0);
        bed.catalog.selectPlan(1);
        bed.catalog.selectPlan(1);
        const QVariantList cards = bed.catalog.cards();
        QVERIFY(!cards.at(0).toMap().value("selected").toBool());
        QVERIFY(cards.at(1).toMap().value("selected").toBool());
    }

    void aPurchaseRefreshesOnlyAfterACompletedCheckout_data()
    {
        QTest::addColumn<bool>("hasUser");
        QTest::addColumn<QVariant>("result");
        QTest::addColumn<int>("checkouts");
        QTest::addColumn<int>("refreshes");
        QTest::addColumn<QStringList>("log");
        // Without a user the purchase stops at the notice, before the checkout is opened.
        QTest::newRow("no user: red notice, no checkout")
            << false << QVariant() << 0 << 0 << QStringList{"notice:red:4000:Please login to subscribe"};
        // An invalid QVariant and false are both treated as not completed; true alone leads to a
        // refresh.
        QTest::newRow("closed by its back control") << true << QVariant() << 1 << 0 << QStringList();
        QTest::newRow("closed with false") << true << QVariant(false) << 1 << 0 << QStringList();
        QTest::newRow("completed") << true << QVariant(true) << 1 << 1 << QStringList();
    }
    void aPurchaseRefreshesOnlyAfterACompletedCheckout()
    {
        QFETCH(bool, hasUser);
        QFETCH(QVariant, result);
        Bed bed;
        bed.hasUser = hasUser;
        bed.checkoutResults = {result};
        const SubscriptionPlan plan = catalogPlanRecord(Json{{"id", 9}, {"name", "Premium"}, {"name_cn", "高级"}, {"price", 7.5}});
        // The plan is handed over directly, so this road needs neither a load nor a selected card.
        runTask(bed.catalog._selectPlan(plan));
        QTEST(int(bed.checkoutsOpened.size()), "checkouts");
        QTEST(bed.refreshes, "refreshes");
        QTEST(bed.screen.script->log, "log");
        // The row without a user opens no checkout, and at(0) on an empty list would assert.
        if (!bed.checkoutsOpened.isEmpty())
            QCOMPARE(bed.checkoutsOpened.at(0).value("price").toDouble(), 7.5);
    }
};

// The .moc include below is needed because the Q_OBJECT class is declared in a .cpp file: it
// brings in the class's meta-object code, through which Qt Test finds the private slots.
QV_REGISTER_TEST(SubscriptionCatalogControllerTest)
#include "SubscriptionCatalogControllerTest.moc"
