/*
 * Forwards each call of the connect gate to the provider or utility that does the work. The state
 * tree is held through a QPointer and tested on each use, so after it is destroyed the calls that
 * need it return a neutral value or do nothing. Calls that wait on a provider first take a guarded
 * pointer to it. Administrator checks and the exit clean-up do not depend on the state tree.
 */
#include "ui/connection/StateConnectionFlowServices.h"

#include "base/ExitCleanupHook.h"
#include "platform/AdminUtils.h"
#include "providers/account/AuthProvider.h"
#include "providers/NavigationProvider.h"
#include "providers/account/UserGroupProvider.h"
#include "services/backend/ApiService.h"
#include "services/tunnel/VpnService.h"
#include "ui/state/QuorviaAppState.h"
#include "ui/state/ShellVpnControl.h"
#include "ui/state/ServiceDefaults.h"

// Delegates with default timings, which bound the exit clean-up at 5000 ms; the other constructor
// lets a caller choose a different bound.
StateConnectionFlowServices::StateConnectionFlowServices(QuorviaAppState* state)
    : StateConnectionFlowServices(state, Timings())
{
}

StateConnectionFlowServices::StateConnectionFlowServices(QuorviaAppState* state, Timings timings)
    : _state(state), _timings(timings)
{
}

bool StateConnectionFlowServices::inCooldown() const
{
    return _state && _state->vpnControl()->inCooldown();
}

void StateConnectionFlowServices::selectServer(const Server& server)
{
    if (_state)
        _state->vpnControl()->selectServer(server);
}

std::optional<Server> StateConnectionFlowServices::selectedServer() const
{
    // No state and no selection look the same to the caller: both give nothing.
    return _state ? _state->vpnControl()->selectedServer() : std::nullopt;
}

void StateConnectionFlowServices::clearError()
{
    if (_state)
        _state->vpnControl()->clearError();
}

QCoro::Task<> StateConnectionFlowServices::connect(Server server)
{
    // The controller is looked up once, and a missing state leaves the pointer null, so the
    // coroutine then finishes without connecting.
    QPointer<ShellVpnControl> vpn = _state ? _state->vpnControl() : nullptr;
    if (vpn)
        co_await vpn->connect(std::move(server));
}

bool StateConnectionFlowServices::isRunningAsAdministrator()
{
    return AdminUtils::isRunningAsAdministrator();
}

QCoro::Task<bool> StateConnectionFlowServices::restartElevated()
{
    co_return co_await AdminUtils::restartElevated();
}

QCoro::Task<> StateConnectionFlowServices::endProcess(int exitCode)
{
    // The tunnel and the system proxy of this instance must not outlive it.
    const QPointer<QuorviaAppState> state = _state;
    // The clean-up must come before the exit, and its bound keeps a slow one from holding up the
    // elevated instance. The state was copied to a local guard beforehand, so nothing is read from
    // this object after the wait.
    co_await ExitCleanupHook::run(_timings.exitCleanupBound);
    // The application state may have been destroyed during the clean-up; there is then nothing
    // left to ask for the exit.
    if (state)
        state->endProcess(exitCode);
}

std::optional<QString> StateConnectionFlowServices::token() const
{
    return _state ? _state->authProvider()->token() : std::nullopt;
}

void StateConnectionFlowServices::setAuthToken(std::optional<QString> token)
{
    // The token goes to the user-group provider, whereas token() reads from the auth provider.
    // They are separate objects, so a caller hands the token across before relying on the group
    // check.
    if (_state)
        _state->userGroupProvider()->setAuthToken(std::move(token));
}

QCoro::Task<> StateConnectionFlowServices::checkUserGroup()
{
    QPointer<UserGroupProvider> group = _state ? _state->userGroupProvider() : nullptr;
    if (group)
        co_await group->checkUserGroup();
}

bool StateConnectionFlowServices::isPremiumUser() const
{
    return _state && _state->userGroupProvider()->isPremiumUser();
}

bool StateConnectionFlowServices::isFreeUser() const
{
    // Without a state the user counts as free, the counterpart of isPremiumUser returning false,
    // so the two answers do not contradict each other.
    return !_state || _state->userGroupProvider()->isFreeUser();
}

std::optional<UserGroupResponse> StateConnectionFlowServices::userGroup() const
{
    return _state ? _state->userGroupProvider()->userGroupResponse() : std::nullopt;
}

std::shared_ptr<User> StateConnectionFlowServices::currentUser() const
{
    return _state ? _state->userGroupProvider()->currentUser() : nullptr;
}

QCoro::Task<std::optional<CheckinResponse>> StateConnectionFlowServices::performDailyCheckin()
{
    QPointer<UserGroupProvider> group = _state ? _state->userGroupProvider() : nullptr;
    // An empty result here means that no check-in was attempted.
    if (!group)
        co_return std::nullopt;
    co_return co_await group->performDailyCheckin();
}

QCoro::Task<std::optional<QString>> StateConnectionFlowServices::checkUserPermissions(std::optional<QString> token,
                                                                                     bool premiumServer)
{
    // No state gives no refusal code, which the interface defines as leave to proceed; connect()
    // does nothing without a state either.
    if (!_state)
        co_return std::nullopt;
    UserService& users = _state->userService();
    // The client lives in the coroutine frame because the check borrows it by reference across the
    // wait. The code is kept in a local so that the client can be disposed of before returning.
    auto api = std::make_unique<ApiService>();
    const std::optional<QString> code = co_await ServiceDefaults::tunnel().checkUserPermissions(users, *api, token, premiumServer);
    api->dispose();
    co_return code;
}

QCoro::Task<> StateConnectionFlowServices::logout()
{
    QPointer<AuthProvider> auth = _state ? _state->authProvider() : nullptr;
    if (auth)
        co_await auth->logout();
}

bool StateConnectionFlowServices::setNavigationIndex(int index)
{
    // The result lets the caller tell a navigation that was set from one that had no state to act
    // on.
    if (!_state)
        return false;
    _state->navigationProvider()->setIndex(index);
    return true;
}
