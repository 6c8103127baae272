/*
 * Drives the upgrade-plan model against a fake backend and checks the state, cards and request
 * that result. One platform and one backend serve the whole class; init() resets the backend and
 * points the domain manager at it before each test. A test sets the answer for the plans path
 * first, then loads, since the model reads whatever answer is in place when its request arrives.
 * Most tests run _loadPlans() to its end, while the last two call load() to look at what happens
 * before the answer comes.
 */
#include "platform/PlatformContext.h"
#include "services/backend/DomainManager.h"
#include "support/ConsoleCapture.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/backend/FakeBackend.h"
#include "ui/connection/UpgradePlanModel.h"

#include <QSignalSpy>
#include <QTest>

// Lets QVariant hold an Answer, which the data column and QFETCH below rely on. The macro has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(FakeBackend::Answer)

namespace {
const QString upgradePlansPath = FakeBackend::admin("/api/subscription/plans");

// Builds a plan with the general fields only. A test that needs features or Chinese texts adds
// them to the returned object.
Json upgradePlan(int id, const char* name, const char* type, double price, int duration)
{
    return {{"id", id}, {"name", name}, {"type", type}, {"price", price}, {"duration", duration}};
}
} // namespace

// The upgrade-plan dialog's plans against the fake backend: loading, failure with Retry, the
// empty list and the cards with their colours, badge and price line.
class UpgradePlanModelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    // Created once in initTestCase() and shared, so an answer set by one test must be cleared by
    // init() before the next.
    std::unique_ptr<FakeBackend> _backend;

    // Returns a model that has its token but has not started loading, so the caller decides when
    // the request goes out.
    static std::unique_ptr<UpgradePlanModel> signedIn()
    {
        auto model = std::make_unique<UpgradePlanModel>();
        model->setToken(QStringLiteral("tok-plans"));
        return model;
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        _backend = std::make_unique<FakeBackend>();
        _backend->installInto(PlatformContext::current());
    }

    void init()
    {
        _backend->reset();
        // The inner runTask waits for the domain manager, the outer one for the domain change, so
        // requests made by the test body already go to the fake backend.
        runTask(runTask(DomainManager::getInstance())->setCurrentDomain(_backend->origin(0)));
    }

    void theDialogEndsInTheStateOfTheAnswer_data()
    {
        QTest::addColumn<FakeBackend::Answer>("answer");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("cards");
        const Json two = Json::array({upgradePlan(1, "Basic", "basic", 4.99, 30), upgradePlan(2, "Gold", "premium", 10, 365)});
        QTest::newRow("plans") << FakeBackend::Answer::json({{"success", true}, {"data", two}}) << "listing" << 2;
        // An empty list is a valid answer with a state of its own, distinct from a failure.
        QTest::newRow("no plans") << FakeBackend::Answer::json({{"success", true}, {"data", Json::array()}}) << "empty" << 0;
        QTest::newRow("refused") << FakeBackend::Answer::json({{"success", false}, {"message", "no"}}) << "failed" << 0;
        // Here data is a single object instead of an array, which fails the load even though
        // success is true.
        QTest::newRow("data is no list") << FakeBackend::Answer::json({{"success", true}, {"data", {{"id", 1}}}}) << "failed" << 0;
        // One bad entry fails the whole list: the valid Basic plan beside the number 5 is not
        // shown, hence 0 cards.
        QTest::newRow("a plan that is no object")
            << FakeBackend::Answer::json({{"success", true}, {"data", Json::array({upgradePlan(1, "Basic", "basic", 1, 7), 5})}})
            << "failed" << 0;
        QTest::newRow("server error") << FakeBackend::Answer::json({{"message", "down"}}, 500) << "failed" << 0;
        // Status 200 is not enough; a body that is not JSON also ends in failure.
        QTest::newRow("not JSON") << FakeBackend::Answer::html(200) << "failed" << 0;
    }

    void theDialogEndsInTheStateOfTheAnswer()
    {
        QFETCH(FakeBackend::Answer, answer);
        ConsoleCapture console(false);
        _backend->setAnswer(upgradePlansPath, answer);
        auto model = signedIn();
        // A new model reports loading before any request is made, so the dialog never opens on an
        // empty or failed view.
        QCOMPARE(model->state(), QString("loading"));
        runTask(model->_loadPlans());
        QTEST(model->state(), "state");
        QTEST(int(model->cards().size()), "cards");
        const auto requests = _backend->requests();
        // Guards the calls to last() below, which need a list that is not empty.
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.last().header("Authorization"), QByteArray("Bearer tok-plans"));
        QVERIFY(!requests.last().query.contains("lang"));
    }

    void withoutATokenTheLoadFailsUnsent()
    {
        ConsoleCapture console(false);
        UpgradePlanModel model;
        // The missing token alone causes the failure: the model stops before sending, as the empty
        // request list shows.
        model.setToken(std::nullopt);
        runTask(model._loadPlans());
        QCOMPARE(model.state(), QString("failed"));
        QVERIFY(_backend->requests().isEmpty());
    }

    // The badge follows the type, not the position; blue and purple alternate; the price is a
    // floating-point number.
    void theCardsShowColourBadgeAndPrice()
    {
        ConsoleCapture console(false);
        // Gold carries Chinese texts and Basic has none, so one language switch later covers both
        // the translated and the fallback case.
        Json gold = upgradePlan(2, "Gold", "premium", 10, 30);
        gold["features"] = Json::array({"Unlimited time", "All servers"});
        gold["features_cn"] = Json::array({"无限时间"});
        gold["name_cn"] = "黄金版";
        _backend->setAnswer(upgradePlansPath,
                            FakeBackend::Answer::json({{"success", true},
                                                       {"data", Json::array({upgradePlan(1, "Basic", "basic", 4.99, 7), gold})}}));
        auto model = signedIn();
        runTask(model->_loadPlans());
        QCOMPARE(model->state(), QString("listing"));
        const QVariantMap basic = model->cards().at(0).toMap();
        const QVariantMap premium = model->cards().at(1).toMap();
        QCOMPARE(basic.value("colour").toString(), QString("blue"));
        QCOMPARE(premium.value("colour").toString(), QString("purple"));
        QVERIFY(!basic.value("bestChoice").toBool());
        QVERIFY(premium.value("bestChoice").toBool());
        QCOMPARE(basic.value("price").toString(), QString("$4.99/7 days"));
        // A whole price keeps one decimal, so 10 becomes $10.0, while 4.99 above is shown
        // unchanged.
        QCOMPARE(premium.value("price").toString(), QString("$10.0/30 days"));
        QCOMPARE(premium.value("features").toStringList(), QStringList({"Unlimited time", "All servers"}));
        // The plans are not loaded again here; cards() gives the new language from the plans
        // already held.
        model->setLanguageCode("zh");
        QCOMPARE(model->cards().at(1).toMap().value("features").toStringList(), QStringList({"无限时间"}));
        QCOMPARE(model->cards().at(1).toMap().value("price").toString(), QString("$10.0/30 天"));
        QCOMPARE(model->cards().at(1).toMap().value("badge").toString(), QString("最佳选择"));
        // The name in Chinese where the backend gives one, else the plan's own.
        QCOMPARE(model->cards().at(1).toMap().value("name").toString(), QString("黄金版"));
        QCOMPARE(model->cards().at(0).toMap().value("name").toString(), QString("Basic"));
        // A plan without Chinese features shows its general list in Chinese too.
        QVERIFY(model->cards().at(0).toMap().value("features").toStringList().isEmpty());
        // The index counts from 0, so 1 is the second card. The chosen plan keeps its own name,
        // Gold, even while the card shows the Chinese one.
        QCOMPARE(model->choice(1).value("plan").toMap().value("name").toString(), QString("Gold"));
    }

    void retryShowsTheSpinnerBeforeTheNewResult()
    {
        ConsoleCapture console(false);
        _backend->setAnswer(upgradePlansPath, FakeBackend::Answer::json({{"success", false}}));
        auto model = signedIn();
        runTask(model->_loadPlans());
        QCOMPARE(model->state(), QString("failed"));
        _backend->setAnswer(upgradePlansPath,
                            FakeBackend::Answer::json({{"success", true}, {"data", Json::array({upgradePlan(3, "Gold", "premium", 9.5, 30)})}}));
        // Attached after the first load, so it counts the retry alone: one change to loading and
        // one to listing make 2.
        QSignalSpy changes(model.get(), &UpgradePlanModel::changed);
        // load() returns before the answer is in, which lets the next line see the loading state;
        // QTRY_COMPARE then runs the event loop until the list arrives.
        model->load();
        QCOMPARE(model->state(), QString("loading"));
        QTRY_COMPARE(model->state(), QString("listing"));
        QCOMPARE(changes.size(), 2);
    }

    void anAnswerAfterTheDialogWentIsDropped()
    {
        ConsoleCapture console(false);
        // The 200 ms delay keeps the answer outstanding while the model is destroyed below.
        _backend->setAnswer(upgradePlansPath,
                            FakeBackend::Answer::json({{"success", true}, {"data", Json::array()}}).after(200ms));
        auto model = signedIn();
        model->load();
        QSignalSpy done(_backend.get(), &FakeBackend::requestDone);
        model.reset();
        QVERIFY(done.wait(5000)); // the answer arrives and finds nothing to update
    }
};

QV_REGISTER_TEST(UpgradePlanModelTest)
#include "UpgradePlanModelTest.moc"
