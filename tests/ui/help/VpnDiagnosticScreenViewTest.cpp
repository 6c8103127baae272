#include "support/ConsoleCapture.h"
#include "support/LoopWaits.h"
#include "support/TestRegistry.h"
#include "ui/QmlViewFixture.h"
#include "ui/help/VpnDiagnosticController.h"

#include <QEasingCurve>
#include <QPointer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

// The screen's log panel: after each new line it glides to the newest one.
class VpnDiagnosticScreenViewTest : public QObject
{
    Q_OBJECT

    QmlViewFixture _views;
    std::unique_ptr<QObject> _screen;
    VpnDiagnosticController* _diagnostic = nullptr;
    QQuickItem* _log = nullptr;
    QObject* _scroll = nullptr;

    qreal contentY() const { return _log->property("contentY").toReal(); }
    qreal contentHeight() const { return _log->property("contentHeight").toReal(); }
    qreal end() const { return qMax<qreal>(0, contentHeight() - _log->height()); }
    bool gliding() const { return _scroll->property("running").toBool(); }

    // Lines until the log is twice as tall as its panel: a run of the check writes two.
    bool fillBeyondThePanel()
    {
        for (int run = 0; run < 500 && contentHeight() < 2 * _log->height(); ++run)
            _diagnostic->runDiagnostic();
        return QTest::qWaitFor([this] { return contentHeight() >= 2 * _log->height(); }, 5000);
    }

    // The panel's positions from the start of the glide that the new lines set off to its end;
    // empty when none started or it did not end.
    QList<qreal> glide()
    {
        QList<qreal> positions{contentY()};
        if (!QTest::qWaitFor([this] { return gliding(); }, 5000))
            return {};
        const bool ended = QTest::qWaitFor(
            [this, &positions] {
                positions.append(contentY());
                return !gliding();
            },
            5000);
        return ended ? positions : QList<qreal>{};
    }

private slots:
    void initTestCase() { _views.install(); }
    void cleanupTestCase() { _views.tearDown(); }

    void init()
    {
        QmlViewFixture::warnings().clear();
        QQuickWindow* window = _views.window();
        QVERIFY(window);
        QString error;
        _screen = _views.create(":/quorvia/help/VpnDiagnosticScreen.qml",
                                {{"width", window->width()}, {"height", window->height()}}, &error);
        QVERIFY2(_screen, qPrintable(error));
        _diagnostic = _screen->findChild<VpnDiagnosticController*>("vpnDiagnostic");
        _log = _screen->findChild<QQuickItem*>("logPanel");
        _scroll = _screen->findChild<QObject*>("logScroll");
        QVERIFY(_diagnostic && _log && _scroll);
        QTRY_VERIFY(_log->height() > 0);
    }

    void cleanup()
    {
        _screen.reset();
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n')));
    }

    void aLongLogGlidesToItsNewestLineEasingOut()
    {
        ConsoleCapture console(false);
        QCOMPARE(_scroll->property("duration").toInt(), 300);
        const auto easing = _scroll->property("easing").value<QEasingCurve>();
        QVERIFY(easing.valueForProgress(0.25) > 0.25 && easing.valueForProgress(0.75) > 0.75); // fast, then settling
        QCOMPARE(easing.valueForProgress(1.0), 1.0);

        QVERIFY(fillBeyondThePanel());
        // A starved process (a loaded machine) can miss every frame of one 300 ms glide, so a
        // glide drawn on the way is looked for over a few; one that always jumps never shows one.
        bool drawnOnTheWay = false;
        for (int attempt = 0; attempt < 4 && !drawnOnTheWay; ++attempt) {
            const qreal start = contentY();
            if (attempt > 0)
                _diagnostic->runDiagnostic();
            const QList<qreal> positions = glide();
            QVERIFY2(!positions.isEmpty(), "no glide to the newest line");
            QCOMPARE(positions.first(), start);
            QVERIFY(end() > start);
            QCOMPARE(positions.last(), end());
            QVERIFY(std::is_sorted(positions.begin(), positions.end()));
            drawnOnTheWay = std::any_of(positions.begin(), positions.end(),
                                        [this, start](qreal y) { return y > start && y < end(); });
        }
        QVERIFY2(drawnOnTheWay, "every glide jumped straight to the end");
    }

    // Clearing the log (also during a test) brings the panel back to the top, and the next
    // lines start from there.
    void clearingTheLogReturnsToTheTop()
    {
        ConsoleCapture console(false);
        QVERIFY(fillBeyondThePanel());
        QVERIFY(!glide().isEmpty());
        _diagnostic->clearLog();
        QTRY_VERIFY(!gliding() && contentY() == 0.0);
        _diagnostic->runDiagnostic();
        QSignalSpy frames(_views.window(), &QQuickWindow::frameSwapped);
        QVERIFY(frames.wait(5000));
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY(!gliding());
        QCOMPARE(contentY(), 0.0);
    }

    // Lines written while the panel glides move its goal to the new end.
    void linesDuringAGlideExtendIt()
    {
        ConsoleCapture console(false);
        QVERIFY(fillBeyondThePanel());
        QVERIFY(QTest::qWaitFor([this] { return gliding(); }, 5000));
        const qreal firstEnd = end();
        for (int run = 0; run < 20; ++run)
            _diagnostic->runDiagnostic();
        QTRY_VERIFY(end() > firstEnd);
        QTRY_VERIFY(!gliding() && contentY() == end());
    }

    // Closing the screen mid-glide: the animation goes with it, and nothing is left to warn.
    void closingTheScreenMidGlideLeavesNothingBehind()
    {
        ConsoleCapture console(false);
        QVERIFY(fillBeyondThePanel());
        QVERIFY(QTest::qWaitFor([this] { return gliding(); }, 5000));
        QPointer<QObject> scroll(_scroll);
        _screen.reset();
        QVERIFY(scroll.isNull());
        QSignalSpy frames(_views.window(), &QQuickWindow::frameSwapped);
        _views.window()->update();
        QVERIFY(frames.wait(5000));
    }
};

QV_REGISTER_TEST(VpnDiagnosticScreenViewTest)
#include "VpnDiagnosticScreenViewTest.moc"
