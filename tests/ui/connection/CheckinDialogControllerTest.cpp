#include "base/Async.h"
#include "support/ConsoleCapture.h"
#include "support/ScreenFakes.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/connection/CheckinDialogController.h"

#include <QTest>
#include <stdexcept>

// QTest::addColumn() takes only types declared as metatypes, and the macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(std::optional<CheckinResponse>)

namespace {

// The 600 seconds are set for refusals too, so a failure is told by success and status, not by a
// missing grant. In the success notice they read as 10 minutes.
CheckinResponse checkinDialogAnswer(bool success, const QString& status, const QString& message = {})
{
    CheckinResponse answer;
    answer.success = success;
    answer.message = message;
    CheckinData data;
    data.status = status;
    data.timeGranted = 600;
    answer.data = data;
    return answer;
}

} // namespace

// The check-in dialog's own check-in: a success closes it before its green notice; every
// failure keeps it open with the reason; both buttons are inactive while it runs.
class CheckinDialogControllerTest : public QObject
{
    Q_OBJECT

    ScriptedScreen _screen;
    std::unique_ptr<CheckinDialogController> _controller;
    int _checkins = 0;
    // Holds the check-in open in the busy test until complete() is called.
    Async::Completer<> _release;

    // Each call starts over with an empty log, a zero count and a new controller. The count rises
    // before the coroutine is made, so it includes attempts that are still waiting.
    void makeController(std::function<QCoro::Task<std::optional<CheckinResponse>>()> checkin)
    {
        _screen = ScriptedScreen();
        _checkins = 0;
        _controller = std::make_unique<CheckinDialogController>();
        _controller->setSeams({[this, checkin] {
                                   ++_checkins;
                                   return checkin();
                               },
                               [this](QObject*) { return _screen.context(); }});
        // The bool is written as a number, so closing with true is logged as "closed:1".
        connect(_controller.get(), &CheckinDialogController::closeRequested, this,
                [this](bool result) { _screen.script->log.append(QStringLiteral("closed:%1").arg(result)); });
    }

private slots:
    void cleanup() { _controller.reset(); }

    void aSuccessClosesTheDialogBeforeItsNotice()
    {
        makeController([]() -> QCoro::Task<std::optional<CheckinResponse>> { co_return checkinDialogAnswer(true, "success"); });
        runTask(_controller->_performCheckin());
        // The list is compared in order: a notice shown before the close would fail even if both
        // texts were right.
        QCOMPARE(_screen.script->log,
                 QStringList({"closed:1", "notice:green:3000:Check-in successful! You received 10 minutes of VPN time."}));
        QVERIFY(_controller->errorMessage().isEmpty());
    }

    void aFailureStaysOpenWithItsReason_data()
    {
        QTest::addColumn<std::optional<CheckinResponse>>("answer");
        QTest::addColumn<QString>("reason");
        // Here success is true and yet the dialog stays open: the status decides, and the answer's
        // own message "ok" is not shown. A refusal shows its message, and no answer at all gets a
        // fixed text.
        QTest::newRow("already checked in")
            << std::optional(checkinDialogAnswer(true, "already_checked_in", "ok")) << "Already checked in today";
        QTest::newRow("refused with a message")
            << std::optional(checkinDialogAnswer(false, "error", "Come back tomorrow")) << "Come back tomorrow";
        QTest::newRow("no answer") << std::optional<CheckinResponse>() << "Check-in failed";
    }

    void aFailureStaysOpenWithItsReason()
    {
        QFETCH(std::optional<CheckinResponse>, answer);
        makeController([answer]() -> QCoro::Task<std::optional<CheckinResponse>> { co_return answer; });
        runTask(_controller->_performCheckin());
        QTEST(_controller->errorMessage(), "reason");
        QVERIFY(!_controller->isLoading());
        QVERIFY(_screen.script->log.isEmpty()); // neither closed nor a notice
    }

    void anExceptionShowsItsText()
    {
        makeController([]() -> QCoro::Task<std::optional<CheckinResponse>> {
            throw std::runtime_error("socket closed");
            // Never reached, but a function is a coroutine only if its body contains a co_
            // keyword; without it the exception would leave the call itself instead of the awaited
            // task.
            co_return std::nullopt;
        });
        runTask(_controller->_performCheckin());
        QCOMPARE(_controller->errorMessage(), QString("Error: socket closed"));
        QVERIFY(!_controller->isLoading());
    }

    void whileItRunsTheDialogIsBusyAndATapDoesNothing()
    {
        makeController([this]() -> QCoro::Task<std::optional<CheckinResponse>> {
            auto waiting = _release.wait();
            co_await std::move(waiting);
            co_return checkinDialogAnswer(false, "error", "Server busy");
        });
        // Returns as soon as the check-in suspends, so the busy state can be looked at before
        // _release is completed.
        _controller->performCheckin();
        QVERIFY(_controller->isLoading());
        _controller->performCheckin(); // the button is inactive; a second call must not check in again
        QCOMPARE(_checkins, 1);
        _release.complete();
        QTRY_VERIFY(!_controller->isLoading());
        QCOMPARE(_controller->errorMessage(), QString("Server busy"));
        // A new attempt clears the old reason while it runs.
        _release = Async::Completer<>();
        // This attempt waits on a new completer, so it is still running when the message is
        // checked; the empty text comes from the start, not from the result.
        _controller->performCheckin();
        QVERIFY(_controller->errorMessage().isEmpty());
        _release.complete();
        QTRY_VERIFY(!_controller->isLoading());
        // Three calls were made, but the one during the first check-in was ignored, so only two
        // count.
        QCOMPARE(_checkins, 2);
    }

    void aDialogThatWentAwayIsLeftAlone()
    {
        makeController([this]() -> QCoro::Task<std::optional<CheckinResponse>> {
            // The screen ends while the request is under way. The answer that follows is a
            // success, which would otherwise log both a close and a notice.
            _screen.script->liveness.end();
            co_return checkinDialogAnswer(true, "success");
        });
        runTask(_controller->_performCheckin());
        QVERIFY(_screen.script->log.isEmpty());
    }
};

QV_REGISTER_TEST(CheckinDialogControllerTest)
#include "CheckinDialogControllerTest.moc"
