/*
 * Drives NewsController against a fake backend, or against a fetch function put in its place, and
 * reads the outcome from its state, error text and list. The table-driven test runs _loadNews() to
 * its end through the backend; the tests of failure, overlap and repetition use setFetch(), so
 * that they decide when and how a request is answered. Platform and backend are installed once and
 * shared, while init() clears the backend and chooses its domain again before each test and each
 * data row.
 */
#include "base/Async.h"
#include "platform/PlatformContext.h"
#include "services/backend/DomainManager.h"
#include "support/ConsoleCapture.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/backend/FakeBackend.h"
#include "ui/news/NewsController.h"

#include <QCoreApplication>
#include <QTest>

namespace {
const QString newsPath = FakeBackend::admin("/api/news");

// The default date names no zone. A braced list of pairs that begin with a string becomes a JSON
// object, so a test can put the result straight into an array.
Json newsItem(const char* title, const char* date = "2024-12-01 09:30:00")
{
    return {{"id", 1}, {"title", title}, {"content", "text"}, {"date", date}};
}

// Keeps the controller's order, so one comparison covers the count, the order and the titles.
QStringList newsTitles(const NewsController& controller)
{
    QStringList titles;
    for (const News& item : controller.news())
        titles.append(item.title);
    return titles;
}
} // namespace

// The news tab's requests and answers: which list wins, which error text shows, dates in the
// item's own zone, and only the newest request's outcome shown.
class NewsControllerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    // Declared after the platform, so it is destroyed before it.
    std::unique_ptr<FakeBackend> _backend;

private slots:
    void initTestCase()
    {
        // The platform comes first: the backend is then installed into the current context.
        _platform = TestPlatform::install();
        _backend = std::make_unique<FakeBackend>();
        _backend->installInto(PlatformContext::current());
    }

    void init()
    {
        _backend->reset();
        // getInstance() is a task of its own: the inner runTask gives the manager, the outer one
        // waits until the domain is set.
        runTask(runTask(DomainManager::getInstance())->setCurrentDomain(_backend->origin(0)));
    }

    void anAnswerEndsInItsState_data()
    {
        QTest::addColumn<Json>("answer");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("titles");
        const Json news = Json::array({newsItem("from news")});
        // Two items, so that the list is told from the other one by its length as well as by its
        // titles.
        const Json data = Json::array({newsItem("from data"), newsItem("second")});
        QTest::newRow("news wins over data") << Json{{"success", true}, {"news", news}, {"data", data}} << "listing" << ""
                                             << QStringList{"from news"};
        QTest::newRow("data") << Json{{"success", true}, {"data", data}} << "listing" << "" << QStringList{"from data", "second"};
        // A success without a list counts as no news, not as a failure.
        QTest::newRow("neither key") << Json{{"success", true}} << "empty" << "" << QStringList{};
        QTest::newRow("empty list") << Json{{"success", true}, {"news", Json::array()}} << "empty" << "" << QStringList{};
        QTest::newRow("error wins over message")
            << Json{{"success", false}, {"error", "bad lang"}, {"message", "other"}} << "failed" << "bad lang" << QStringList{};
        QTest::newRow("message") << Json{{"success", false}, {"message", "later"}} << "failed" << "later" << QStringList{};
        // The text "yes" is not the boolean true, so the answer is a failure; with neither error
        // nor message in it, the fixed text shows.
        QTest::newRow("nothing said") << Json{{"success", "yes"}} << "failed" << "Failed to load news" << QStringList{};
        // Here the value under "news" is an object, {"id": 1}, where an array is expected.
        QTest::newRow("not a list") << Json{{"success", true}, {"news", {{"id", 1}}}} << "failed" << "The news list is not a list"
                                    << QStringList{};
        // One bad element fails the whole answer: the good item before it is not listed either.
        QTest::newRow("an element that is no object")
            << Json{{"success", true}, {"news", Json::array({newsItem("a"), 5})}} << "failed" << "A news item is not an object"
            << QStringList{};
    }

    void anAnswerEndsInItsState()
    {
        QFETCH(Json, answer);
        ConsoleCapture console(false);
        _backend->setAnswer(newsPath, FakeBackend::Answer::json(answer));
        NewsController controller;
        // Runs the load to its end, so the state can be read at once without polling.
        runTask(controller._loadNews());
        QTEST(controller.state(), "state");
        QTEST(controller.errorText(), "error");
        QTEST(newsTitles(controller), "titles");
        const FakeBackend::Request request = _backend->requests().last();
        QVERIFY(!request.hasHeader("Authorization")); // nobody signed in: no token
        QVERIFY(request.queryItems().contains(QPair<QString, QString>("lang", "en")));
    }

    void anUnreachableBackendShowsTheErrorWithoutItsPrefix()
    {
        ConsoleCapture console(false);
        NewsController controller;
        // The co_return after the throw cannot be reached, but it makes the lambda a coroutine:
        // the exception is then kept in the task and comes out where the controller awaits it.
        controller.setFetch([](QString, std::optional<QString>) -> QCoro::Task<Json> {
            throw std::runtime_error("Exception: All domains failed");
            co_return Json();
        });
        runTask(controller._loadNews());
        QCOMPARE(controller.state(), QString("failed"));
        QCOMPARE(controller.errorText(), QString("All domains failed"));
    }

    void theDateIsShownInTheItemsOwnZone_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("shown");
        QTest::newRow("local") << "2024-12-01 09:30:00" << "2024-12-01";
        QTest::newRow("utc") << "2024-12-01T09:30:00Z" << "2024-12-01";
        // Turned into local time, this one would show the wrong day east of Greenwich: at UTC+8 it
        // is 07:59:59 on 2 December.
        QTest::newRow("utc late in the day") << "2024-12-01T23:59:59Z" << "2024-12-01";
        QTest::newRow("single digits") << "2025-03-07T01:02:03" << "2025-03-07";
    }

    void theDateIsShownInTheItemsOwnZone()
    {
        QFETCH(QString, date);
        // The pointer is into a temporary that lives to the end of this statement, long enough for
        // the item to be built from it.
        const std::optional<News> item = News::fromJson(newsItem("t", date.toUtf8().constData()));
        QVERIFY(item);
        QTEST(NewsController::dateText(item->date), "shown");
    }

    void onlyTheNewestRequestIsShown()
    {
        Async::Completer<Json> first;
        Async::Completer<Json> second;
        // Copies of a completer share one outcome: completing first or second below wakes the
        // request that waits on its copy in this list.
        QList<Async::Completer<Json>> answers = {first, second};
        int started = 0;
        NewsController controller;
        // The lambda refers to the list and the counter, which are declared before the controller
        // and so outlive it. The first call takes answer 0, the second answer 1.
        controller.setFetch([&](QString, std::optional<QString>) -> QCoro::Task<Json> {
            const Async::Completer<Json> answer = answers[started++];
            co_return (co_await answer.wait()).value_or(Json());
        });
        controller.load();
        controller.load();
        // Both requests have to be out before either is answered, or there would be no overlap to
        // test.
        QTRY_COMPARE(started, 2);
        // The newer request is answered first, so the older answer comes last and would replace
        // the list if it were let through.
        second.complete(Json{{"success", true}, {"news", Json::array({newsItem("second")})}});
        QTRY_COMPARE(controller.state(), QString("listing"));
        first.complete(Json{{"success", true}, {"news", Json::array({newsItem("first")})}});
        // Gives the late answer a turn of the event loop before the list is checked for not having
        // changed.
        QCoreApplication::processEvents();
        QCOMPARE(newsTitles(controller), QStringList{"second"});
    }

    void aSecondPlacementStartsNoRequest()
    {
        int started = 0;
        NewsController controller;
        controller.setFetch([&](QString, std::optional<QString>) -> QCoro::Task<Json> {
            ++started;
            co_return Json{{"success", true}};
        });
        controller.loadOnce();
        // An empty list is a finished load too: the second loadOnce() does not ask again because
        // of it.
        QTRY_COMPARE(controller.state(), QString("empty"));
        controller.loadOnce();
        QCoreApplication::processEvents();
        QCOMPARE(started, 1);
        // An explicit load() does ask again, whatever loadOnce() remembers.
        controller.load();
        QTRY_COMPARE(started, 2);
    }
};

QV_REGISTER_TEST(NewsControllerTest)
#include "NewsControllerTest.moc"
