/*
 * Runs small QML objects against the exposed state objects and checks that results, property
 * changes and object lifetimes cross the border between C++ and QML correctly. The set-up installs
 * the fake backend and points the domain at it before the account state is made and initialised,
 * then exposes both state objects under the names that the QML bodies use. Calls from QML return
 * at once and their results come through the event loop, so the tests retry their checks until the
 * callback has run. The last test calls the delivery function directly, with tasks held back by a
 * gate.
 */
#include "platform/PlatformContext.h"
#include "providers/account/AuthProvider.h"
#include "providers/NavigationProvider.h"
#include "providers/QmlReply.h"
#include "providers/QmlStateObjects.h"
#include "services/backend/DomainManager.h"
#include "support/backend/FakeBackend.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

// How QML reaches the state objects and receives the results of their asynchronous calls.
class QmlReplyTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    std::unique_ptr<FakeBackend> _backend;
    std::unique_ptr<AuthProvider> _auth;
    std::unique_ptr<NavigationProvider> _navigation;

    // Wraps the body in a QtObject with the imports it needs and hands the object to the caller.
    // The engine must outlive the result, so the tests declare the engine first.
    std::unique_ptr<QObject> create(QQmlEngine& engine, const QByteArray& body)
    {
        QQmlComponent component(&engine);
        component.setData("import QtQml\nimport Quorvia.State 1.0\nQtObject {\n" + body + "\n}", QUrl("test.qml"));
        std::unique_ptr<QObject> object(component.create());
        // create() gives null when the body has an error, and the component still holds the
        // message.
        if (!object)
            qFatal("QML error: %s", qPrintable(component.errorString()));
        return object;
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        _backend = std::make_unique<FakeBackend>();
        _backend->installInto(PlatformContext::current());
        // The inner runTask obtains the domain manager and the outer one waits for the domain
        // change, so later requests go to the fake backend.
        runTask(runTask(DomainManager::getInstance())->setCurrentDomain(_backend->origin(0)));
        _auth = std::make_unique<AuthProvider>();
        _navigation = std::make_unique<NavigationProvider>();
        QmlStateObjects::expose<AuthProvider>("AuthProvider", [this] { return _auth.get(); });
        QmlStateObjects::expose<NavigationProvider>("NavigationProvider", [this] { return _navigation.get(); });
        runTask(_auth->init());
    }

    void resultsArriveInTheGivenFunction()
    {
        // The four calls in run() cover four shapes of reply: a plain value, a map, no argument at
        // all for a task without a result, and a null callback.
        _backend->setAnswer(FakeBackend::admin("/user_api/forgot-password"), FakeBackend::Answer::json({{"message", "sent"}}));
        QQmlEngine engine;
        auto view = create(engine, R"(
            property var requested: "pending"
            property var removal: "pending"
            property bool signedOut: false
            function run() {
                AuthProvider.forgotPassword("a@x.com", function (answer) { requested = answer })
                AuthProvider.removeDevice("d-1", function (result) { removal = result })
                AuthProvider.logout(function () { signedOut = arguments.length === 0 })
                AuthProvider.forgotPassword("b@x.com", null)
            })");

        QMetaObject::invokeMethod(view.get(), "run");

        QTRY_COMPARE(view->property("requested"), QVariant(true));
        QTRY_VERIFY(view->property("signedOut").toBool());
        const QVariantMap removal = view->property("removal").toMap();
        // Nobody is signed in, so the device call reports its failure as a map with a message and
        // a success flag.
        QCOMPARE(removal.value("message"), QVariant("Not authenticated"));
        QCOMPARE(removal.value("success"), QVariant(false));
        // Two requests show that the call with a null callback was still sent.
        QTRY_COMPARE(_backend->requestsTo(FakeBackend::admin("/user_api/forgot-password")).size(), 2);
    }

    void bindingsFollowTheNotifications()
    {
        QQmlEngine engine;
        auto view = create(engine, R"(
            property int tab: NavigationProvider.currentIndex
            property bool loading: AuthProvider.isLoading
            property bool tokenHidden: AuthProvider.token === undefined)");
        QCOMPARE(view->property("tab"), QVariant(0));
        QVERIFY(!view->property("loading").toBool());
        // The token is not readable from QML: an unknown property gives undefined.
        QVERIFY(view->property("tokenHidden").toBool());

        _navigation->setIndex(5);
        // There is no retry here: the binding must be up to date as soon as setIndex returns.
        QCOMPARE(view->property("tab"), QVariant(5));
    }

    void anObjectGoneBeforeTheAnswerCallsNothing()
    {
        QQmlEngine engine;
        auto view = create(engine, "property int calls: 0");
        auto navigation = std::make_unique<NavigationProvider>();
        QJSValue function = engine.evaluate("(function (o) { return function () { o.calls += 1 } })")
                                .call({engine.newQObject(view.get())});
        // The engine may take ownership of a parentless object wrapped by newQObject. The
        // unique_ptr already owns this one, so without this line it could be deleted twice.
        QJSEngine::setObjectOwnership(view.get(), QJSEngine::CppOwnership);
        Async::Completer<> gate;
        // The gate is a by-value parameter so that the coroutine keeps its own copy while
        // suspended. The copies share one state, so a single complete() releases both tasks.
        auto held = [](Async::Completer<> g) -> QCoro::Task<> { co_await g.wait(); };
        QmlReply::deliver(navigation.get(), held(gate), function);
        QmlReply::deliver(view.get(), held(gate), function);
        // The first delivery's object goes away while its task still waits; after the gate opens,
        // only the second delivery may call the function, hence a count of 1 and not 2.
        navigation.reset();
        gate.complete();
        QTRY_COMPARE(view->property("calls"), QVariant(1));
    }
};

QV_REGISTER_TEST(QmlReplyTest)
#include "QmlReplyTest.moc"
