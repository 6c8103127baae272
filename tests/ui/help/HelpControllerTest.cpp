/*
 * Drives a HelpController against a fake HTTP backend, report source and URL launcher, and checks
 * what a view could observe: properties, signals, requests and files on disk. The platform and the
 * backend are set up once for the class, while init() resets the backend and builds new fakes, a
 * session and a controller for each test. A test first puts an answer on the backend, then makes
 * the call that requests it. Coroutines are run to their end with runTask(), but start() and
 * setLanguageCode() return at once, so their results are waited for with QTRY checks.
 */
#include "platform/PlatformContext.h"
#include "services/backend/ApiService.h"
#include "services/backend/DomainManager.h"
#include "support/ConsoleCapture.h"
#include "support/FakeDiagnosticReportSource.h"
#include "support/FakeUrlLauncher.h"
#include "support/LoopWaits.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"
#include "support/backend/FakeBackend.h"
#include "ui/help/FaqFilter.h"
#include "ui/help/HelpController.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using Answer = FakeBackend::Answer;

namespace {
const QString faqPath = FakeBackend::admin("/faq_api/list");
const QString uploadPath = QStringLiteral("/upload/");

// The last two entries are irregular on purpose: one question is a number and one is missing. The
// filter and the list both have to cope with them.
const Json sampleFaqs = Json::parse(R"([
    {"question": "How do I Connect?", "answer": "Press the big button."},
    {"question": "Why is it slow?", "answer": "Try another SERVER nearby."},
    {"question": 42, "answer": "The answer to everything"},
    {"answer": "No question here"}
])");

// Reads through FaqFilter::memberText, so the number 42 comes out as "42" and a missing question
// as an empty string. The expected lists in filter_data() are written in that form.
QStringList questions(const Json& faqs)
{
    QStringList out;
    for (const Json& entry : faqs)
        out.append(FaqFilter::memberText(entry, "question"));
    return out;
}
} // namespace

class HelpControllerTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestPlatform> _platform;
    std::unique_ptr<FakeBackend> _backend;
    std::shared_ptr<FakeDiagnosticReportSource> _reports;
    std::shared_ptr<FakeUrlLauncher> _launcher;
    // The controller gets a function that returns this member, not a fixed session, so a test can
    // still change it after init() has built the controller.
    HelpController::Session _session;
    std::unique_ptr<HelpController> _help;
    std::unique_ptr<QSignalSpy> _notices;

    // The spy is attached right after construction and belongs to this one controller, so it has
    // to be made anew with it.
    void makeHelp()
    {
        const HelpController::Deployment deployment{"https://t.me/+invite", "@support", "nobody@example.com"};
        _help = std::make_unique<HelpController>(std::make_shared<ApiService>(), _reports, [this] { return _session; },
                                                 _launcher, deployment, DeepDiagnostic::Options{});
        _notices = std::make_unique<QSignalSpy>(_help.get(), &HelpController::snackBar);
    }
    // An empty result means that no notice was shown. Argument 0 of the signal is the text and
    // argument 1 its kind, such as "success". The spy must still exist, so this can't be called
    // once a test has reset _notices.
    QString lastNotice() const { return _notices->isEmpty() ? QString() : _notices->last().at(0).toString(); }
    QStringList reportsOnDisk() const
    {
        return QDir(_platform->root() + "/reports").entryList(QDir::Files);
    }

private slots:
    void initTestCase()
    {
        // The platform comes first: the backend installs itself into the current context, and the
        // reports directory lies under the platform's root.
        _platform = TestPlatform::install();
        _backend = std::make_unique<FakeBackend>();
        _backend->installInto(PlatformContext::current());
        QVERIFY(QDir().mkpath(_platform->root() + "/reports"));
    }

    void init()
    {
        _backend->reset();
        // The inner runTask() waits for the domain manager and the outer one for the domain
        // change. Both must be over before a test sends a request, so that it goes to the fake
        // backend.
        runTask(runTask(DomainManager::getInstance())->setCurrentDomain(_backend->origin(0)));
        _reports = std::make_shared<FakeDiagnosticReportSource>(_platform->root() + "/reports");
        _launcher = std::make_shared<FakeUrlLauncher>();
        _session = {QStringLiteral("ann@example.com"), QStringLiteral("tok-1")};
        makeHelp();
    }

    void cleanup()
    {
        _notices.reset();
        _help.reset();
        // All tests share one reports directory. A file left here would upset the next test that
        // expects exactly one report or none.
        for (const QString& file : reportsOnDisk())
            QFile::remove(_platform->root() + "/reports/" + file);
    }

    void filter_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("empty query keeps all")
            << "" << QStringList{"How do I Connect?", "Why is it slow?", "42", ""};
        QTest::newRow("capitals match small letters") << "SERVER" << QStringList{"Why is it slow?"};
        QTest::newRow("question or answer") << "connect" << QStringList{"How do I Connect?"};
        // The answer reads "button." with a full stop, so "button " finds nothing: the query is
        // not trimmed. In the next row "big " does match, because a blank follows the word in the
        // text.
        QTest::newRow("trailing blank must be there") << "button " << QStringList{};
        QTest::newRow("inner blank") << "big " << QStringList{"How do I Connect?"};
        QTest::newRow("member that is no text") << "42" << QStringList{"42"};
        // The match is in the answer, "No question here". The entry itself has no question, hence
        // the empty string in the expected list.
        QTest::newRow("missing question is empty") << "no question" << QStringList{""};
    }
    void filter()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, kept);
        QCOMPARE(questions(FaqFilter::filter(sampleFaqs, query)), kept);
    }

    // Each row is sent with HTTP status 200, so it is the "success" member of the body that
    // decides between a list and an error. A missing "data" counts as an empty list, not as a
    // failure.
    void fetch_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("entries");
        QTest::newRow("entries") << JsonUtil::dumpBytes(Json{{"success", true}, {"data", sampleFaqs}}) << "" << 4;
        QTest::newRow("success without data") << QByteArray(R"({"success": true})") << "" << 0;
        QTest::newRow("refused with message") << QByteArray(R"({"success": false, "message": "Maintenance"})")
                                              << "Maintenance" << 0;
        QTest::newRow("refused without message") << QByteArray(R"({"success": false})") << "Failed to load FAQs" << 0;
    }
    void fetch()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(int, entries);
        _backend->setAnswer(faqPath, Answer::raw(200, body, "application/json"));
        _help->setLanguageCode("zh");
        _help->start();
        // Loading must be on as soon as start() returns, before the event loop has delivered any
        // answer.
        QVERIFY(_help->isLoading());
        QTRY_VERIFY(!_help->isLoading());
        QCOMPARE(_help->errorMessage(), error);
        QCOMPARE(_help->faqs().size(), entries);
        // value(0) gives a default request if none was sent, so the comparison fails instead of
        // reading past the end of the list.
        QCOMPARE(_backend->requestsTo(faqPath).value(0).query, "lang=zh");
        if (entries == 0 && error.isEmpty())
            QCOMPARE(_help->emptyText(), "No FAQs available");
        if (entries == 4) {
            // The shown list puts the placeholder "Question" where the entry has none, while the
            // filter treats the same entry's question as empty.
            QCOMPARE(_help->faqs()[3].toMap()["question"].toString(), "Question");
            // The query takes effect at once on the entries already loaded. The empty text then
            // quotes it as typed, capitals included, and differs from the text for a list that was
            // empty from the start.
            _help->setSearchQuery("Nothing Like It");
            QCOMPARE(_help->faqs().size(), 0);
            QCOMPARE(_help->emptyText(), "No results found for \"Nothing Like It\"");
        }
    }

    void aFailedFetchIsRetried()
    {
        _backend->setAnswer(faqPath, Answer::html(500));
        _help->start();
        _help->start(); // the first fetch runs once per view
        QTRY_VERIFY(!_help->isLoading());
        QVERIFY(_help->hasError());
        QVERIFY(!_help->errorMessage().isEmpty());
        _backend->setAnswer(faqPath, Answer::json(Json{{"success", true}, {"data", sampleFaqs}}));
        // The retry calls loadFaqs() directly. It must clear the old error as well as fill the
        // list.
        runTask(_help->loadFaqs());
        QVERIFY(!_help->hasError());
        QCOMPARE(_help->faqs().size(), 4);
        // One request for the two start() calls together and one for the retry.
        QCOMPARE(_backend->requestsTo(faqPath).size(), 2);
    }

    // The English answer is slow and the Chinese one quick: a switch during the first fetch
    // ends with the Chinese list, never overwritten by the late English one.
    void aLanguageSwitchFetchesTheQuestionsAgain()
    {
        // The answer is chosen by the request's query, so each language keeps its own text and
        // delay whichever request arrives first.
        _backend->setHandler(faqPath, [](const FakeBackend::Request& request) {
            const bool zh = request.query == "lang=zh";
            const Json data = Json::array({Json{{"question", zh ? "如何连接？" : "How do I connect?"}, {"answer", "-"}}});
            Answer answer = Answer::json(Json{{"success", true}, {"data", data}});
            if (zh)
                return answer;
            // Closed after the answer: its requestDone proves that the client has read it.
            answer.headers.append(FakeBackend::Header("Connection", "close"));
            return answer.after(300ms);
        });
        bool englishRead = false;
        // The connection lives as long as this object. It is declared after englishRead and so
        // destroyed before it, which keeps the lambda from touching a flag that is gone.
        QObject scope;
        connect(_backend.get(), &FakeBackend::requestDone, &scope, [&](const FakeBackend::Request& request, bool) {
            englishRead = englishRead || request.query == "lang=en";
        });
        _help->setLanguageCode("en");
        _help->start();
        _help->setLanguageCode("zh");
        QTRY_VERIFY(!_help->isLoading());
        QCOMPARE(_help->faqs().value(0).toMap()["question"].toString(), QString("如何连接？"));
        QTRY_COMPARE(_backend->requestsTo(faqPath).size(), 2);
        // The English answer has come in meanwhile and changed nothing.
        QTRY_VERIFY_WITH_TIMEOUT(englishRead, 3000);
        // requestDone comes from the backend's side. Delivering the posted events gives the
        // controller its chance to react to the late answer before the list is checked again.
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(_help->faqs().value(0).toMap()["question"].toString(), QString("如何连接？"));
        // Dropping the late answer must not block English for good: going back to it has to show
        // the English list, whose answer again takes 300 ms.
        _help->setLanguageCode("en");
        QTRY_COMPARE_WITH_TIMEOUT(_help->faqs().value(0).toMap()["question"].toString(), QString("How do I connect?"), 2000);
    }

    void leavingDuringAFetchChangesNothing()
    {
        _backend->setAnswer(faqPath, Answer::json(Json{{"success", true}, {"data", sampleFaqs}}).after(200ms));
        QCoro::Task<> fetching = _help->loadFaqs();
        // The spy starts only after loadFaqs() has begun, so the change to the loading state is
        // not counted and any signal it records comes after that.
        QSignalSpy changes(_help.get(), &HelpController::changed);
        _help->leave();
        runTask(std::move(fetching));
        // After leave() the answer is ignored entirely: even the loading flag stays as it was,
        // since resetting it would be a change to a view that has gone.
        QVERIFY(_help->isLoading());
        QCOMPARE(_help->faqs().size(), 0);
        QCOMPARE(changes.size(), 0);
    }

    // The controller is destroyed while its upload coroutine is unfinished. The coroutine must
    // still run to its end without using the controller, and the report file must survive.
    void closingTheTabDuringAnUploadEndsQuietly()
    {
        _backend->setAnswer(uploadPath, Answer::json(Json{{"success", true}}).after(100ms), 0);
        QCoro::Task<> uploading = _help->upload();
        _notices.reset();
        _help.reset();
        runTask(std::move(uploading));
        QCOMPARE(_backend->requestsTo(uploadPath).size(), 1);
        QCOMPARE(reportsOnDisk().size(), 1); // nobody was left to confirm the upload
    }

    // The session supplies both the address the report is collected for and the bearer token. The
    // file may go only after the backend has confirmed success, and the progress text must be
    // empty again at the end.
    void aSuccessfulUploadDeletesTheReport()
    {
        _backend->setAnswer(uploadPath, Answer::json(Json{{"success", true}}), 0);
        runTask(_help->upload());
        QCOMPARE(_reports->collectedFor, QStringList{"ann@example.com"});
        QCOMPARE(_backend->requestsTo(uploadPath).value(0).header("Authorization"), "Bearer tok-1");
        QCOMPARE(lastNotice(), "Log uploaded successfully!");
        QCOMPARE(_notices->last().at(1).toString(), "success");
        QVERIFY(reportsOnDisk().isEmpty());
        QCOMPARE(_help->progressText(), QString());
    }

    // The backend answers with status 200 and refuses in the body. Without a message the
    // controller fills in its own text, and the Chinese row shows that both the prefix and that
    // text follow the language.
    void aFailedUploadKeepsTheReport_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("notice");
        QTest::newRow("message") << "en" << QByteArray(R"({"success": false, "message": "Too large"})")
                                 << "Upload failed: Too large";
        QTest::newRow("no message") << "en" << QByteArray(R"({"success": false})") << "Upload failed: Unknown error";
        QTest::newRow("no message zh") << "zh" << QByteArray(R"({"success": false})") << "上传失败: 未知错误";
    }
    void aFailedUploadKeepsTheReport()
    {
        QFETCH(QString, language);
        QFETCH(QByteArray, body);
        QFETCH(QString, notice);
        _backend->setAnswer(uploadPath, Answer::raw(200, body, "application/json"), 0);
        _help->setLanguageCode(language);
        runTask(_help->upload());
        QCOMPARE(lastNotice(), notice);
        QCOMPARE(reportsOnDisk().size(), 1);
        // The directory and the fake's own record are both checked, so a deletion that was asked
        // for but had no effect would also be noticed.
        QVERIFY(_reports->deleted.isEmpty());
    }

    // A dropped connection ends up as a notice, not as an exception out of the task. Only the
    // start of the text is compared, since the rest depends on the network error. The progress
    // text is cleared on this path too.
    void anUploadThatThrowsKeepsTheReport()
    {
        _backend->setAnswer(uploadPath, Answer::dropped(), 0);
        runTask(_help->upload());
        QVERIFY(lastNotice().startsWith("Error: "));
        QCOMPARE(reportsOnDisk().size(), 1);
        QCOMPARE(_help->progressText(), QString());
    }

    // With an empty session the report is collected for the deployment's third value. When the
    // source produces nothing, the upload stops there and no request goes out.
    void withoutAReportNothingIsUploaded()
    {
        _reports->produceReport = false;
        _session = {};
        runTask(_help->upload());
        QCOMPARE(_reports->collectedFor, QStringList{"nobody@example.com"});
        QCOMPARE(lastNotice(), "Failed to collect logs");
        QVERIFY(_backend->requestsTo(uploadPath).isEmpty());
    }

    // The link comes from the deployment, and opening it shows no notice. Only when the launcher
    // says it can't open the link does a notice appear, in the current language.
    void supportChat()
    {
        _help->openSupportChat();
        QCOMPARE(_launcher->opened(), QList<QUrl>{QUrl("https://t.me/+invite")});
        QCOMPARE(_notices->size(), 0);
        _launcher->canOpenAnswer = false;
        _help->setLanguageCode("zh");
        _help->openSupportChat();
        QCOMPARE(lastNotice(), "无法打开 Telegram");
    }

    // The capture must exist before the scan, as the report is printed while the scan runs. With
    // default options the scan finds no APPDATA, and this error belongs to the summary: the scan
    // still finishes and emits its signal once.
    void deepScanSummarisesAndPrintsTheReport()
    {
        ConsoleCapture console;
        QSignalSpy finished(_help.get(), &HelpController::deepScanFinished);
        runTask(_help->deepScan());
        QCOMPARE(finished.size(), 1);
        const QVariantMap summary = finished[0][0].toMap();
        QCOMPARE(summary["durationMs"].toLongLong(), 0);
        QCOMPARE(summary["errors"].toStringList(), QStringList{"APPDATA environment variables not found"});
        QCOMPARE(summary["lockCount"].toInt(), 0);
        QVERIFY(console.text().contains("=== Deep Diagnostic Scan Results ==="));
        QCOMPARE(_help->progressText(), QString());
    }
};

QV_REGISTER_TEST(HelpControllerTest)
#include "HelpControllerTest.moc"
