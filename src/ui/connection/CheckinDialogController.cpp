/*
 * Runs the daily check-in for a dialog and turns its outcome into either a close request with a
 * notice or an error text. performCheckin() starts the coroutine, which raises the loading flag,
 * awaits _checkin() and sorts the answer; changed() announces both the start and the end. The
 * loading flag also serves as the lock against a second run.
 */
#include "ui/connection/CheckinDialogController.h"

#include "base/Async.h"
#include "providers/account/AuthProvider.h"
#include "providers/account/UserGroupProvider.h"
#include "ui/state/QuorviaAppState.h"

CheckinDialogController::CheckinDialogController(QObject* parent) : QObject(parent) {}

void CheckinDialogController::setAppState(QuorviaAppState* state)
{
    if (_appState == state)
        return;
    _appState = state;
    emit changed();
}

void CheckinDialogController::performCheckin()
{
    Async::fireAndForget(_performCheckin());
}

QCoro::Task<std::optional<CheckinResponse>> CheckinDialogController::_checkin()
{
    if (_seams.checkin)
        co_return co_await _seams.checkin();
    QPointer<QuorviaAppState> state = _appState;
    // Without an app state the result is empty, which the caller shows as "Check-in failed".
    if (!state)
        co_return std::nullopt;
    QPointer<UserGroupProvider> group = state->userGroupProvider();
    // The group provider must hold the current token before the request that follows.
    group->setAuthToken(state->authProvider()->token());
    co_return co_await group->performDailyCheckin();
}

ScreenContext CheckinDialogController::_context()
{
    if (_seams.context)
        return _seams.context(this);
    return ScreenContext::forView(this, _appState);
}

QCoro::Task<> CheckinDialogController::_performCheckin()
{
    // A second press while a check-in runs ends here and leaves the running one's state and
    // message alone.
    if (_isLoading)
        co_return;
    const ScreenContext context = _context();
    QPointer<CheckinDialogController> self = this;
    _isLoading = true;
    _errorMessage.clear();
    emit changed();
    QString error;
    try {
        const std::optional<CheckinResponse> answer = co_await _checkin();
        if (answer && answer->isCheckinSuccessful()) {
            if (self && context.isAlive()) {
                // The receiver may destroy the dialog on this signal, so the notice uses only the
                // local context and answer, and self is tested again below before members are
                // written.
                emit closeRequested(true);
                context.notify(QStringLiteral("Check-in successful! You received %1 minutes of VPN time.")
                                   .arg(answer->timeGrantedInMinutes()),
                               NoticeKind::success, successNoticeDuration);
            }
        } else if (answer && answer->isAlreadyCheckedIn()) {
            error = QStringLiteral("Already checked in today");
        } else {
            // The backend's own message wins; the fixed text covers both a missing answer and an
            // empty message.
            error = answer && !answer->message.isEmpty() ? answer->message : QStringLiteral("Check-in failed");
        }
    } catch (const std::exception& failure) {
        error = QStringLiteral("Error: ") + QString::fromUtf8(failure.what());
    }
    if (!self || !context.isAlive())
        co_return;
    // After a success error is still empty, so a dialog object that lives on is left without a
    // message and ready for another run.
    _errorMessage = error;
    _isLoading = false;
    emit changed();
}
