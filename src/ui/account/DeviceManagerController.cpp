/*
 * Reads the account's devices into a list, turns them into rows for the view, and removes one
 * after a confirmation dialog. Public calls start coroutines without waiting; each coroutine takes
 * its context and account before it suspends and, after a co_await, checks that the controller and
 * the view still exist before it touches a member. _removingId marks the one removal in flight.
 * State changes are followed by changed, which makes the view read rows, error and isLoading
 * again.
 */
#include "ui/account/DeviceManagerController.h"

#include "base/Async.h"
#include "ui/state/AuthProviderAccountActions.h"

#include <algorithm>

DeviceManagerController::DeviceManagerController(QObject* parent) : QObject(parent) {}

void DeviceManagerController::setAppState(QuorviaAppState* state)
{
    if (_appState == state)
        return;
    _appState = state;
    emit appStateChanged();
}

ScreenContext DeviceManagerController::_context()
{
    if (_seams.context)
        return _seams.context(this);
    return ScreenContext::forView(this, _appState);
}

// Without a seam each call builds a new adapter, with a null provider when no app state is set.
// Callers keep the shared_ptr in a local so it outlives their co_await.
std::shared_ptr<AccountActions> DeviceManagerController::_account()
{
    if (_seams.account)
        return _seams.account;
    return std::make_shared<AuthProviderAccountActions>(_appState ? _appState->authProvider() : nullptr);
}

QVariantList DeviceManagerController::rows()
{
    const bool chinese = _context().chinese();
    QVariantList list;
    for (const UserDevice& device : _devices)
        list.append(QVariantMap{{"id", device.id},
                                {"name", device.name},
                                {"subtitle", subtitleOf(device, chinese)},
                                {"icon", iconFor(device.deviceType)},
                                {"isCurrent", device.isCurrent},
                                {"removable", !isCurrentId(device.id)}});
    return list;
}

bool DeviceManagerController::isCurrentId(const QString& deviceId) const
{
    return std::any_of(_devices.cbegin(), _devices.cend(),
                       [&deviceId](const UserDevice& device) { return device.isCurrent && device.id == deviceId; });
}

void DeviceManagerController::load()
{
    Async::fireAndForget(_load());
}

void DeviceManagerController::remove(const QString& deviceId)
{
    if (isCurrentId(deviceId))
        return;
    // Stops at the first match, so rows that share an id open one dialog, not several.
    for (const UserDevice& device : _devices) {
        if (device.id == deviceId) {
            Async::fireAndForget(_confirmAndRemove(device));
            return;
        }
    }
}

QCoro::Task<> DeviceManagerController::_load()
{
    _isLoading = true;
    _error.reset();
    emit changed();
    const ScreenContext context = _context();
    const std::shared_ptr<AccountActions> account = _account();
    QPointer<DeviceManagerController> self = this;
    bool threw = false;
    try {
        QList<UserDevice> devices = co_await account->getUserDevices();
        if (!self || !context.isAlive())
            co_return;
        // Assigned only after a successful answer, so a failed reload keeps the previous devices
        // beside the error.
        _devices = std::move(devices);
    } catch (const std::exception&) {
        // Only a flag is set here: _error is a member and may be written only once the check below
        // has shown that this object still exists.
        threw = true;
    }
    if (!self || !context.isAlive())
        co_return;
    if (threw)
        _error = context.pick(QStringLiteral("Failed to load devices"), QStringLiteral("加载设备失败"));
    _isLoading = false;
    emit changed();
}

// Takes the device by value: the coroutine's frame keeps its copy while the dialog and the request
// are pending, even if a reload replaces _devices.
QCoro::Task<> DeviceManagerController::_confirmAndRemove(UserDevice device)
{
    if (_removingId || isCurrentId(device.id))
        co_return;
    const ScreenContext context = _context();
    const std::shared_ptr<AccountActions> account = _account();
    QPointer<DeviceManagerController> self = this;
    // A named request: GCC destroys an aggregate temporary inside a co_await expression twice.
    const DialogRequest request = removalRequest(device, context);
    const QVariant answer = co_await context.dialogs->open(request);
    // _removingId is tested again because it is set only after the answer: two dialogs may be open
    // at once, and the second confirmation must not start a second removal. An invalid QVariant
    // reads as false and so counts as a refusal.
    if (answer.toBool() != true || !self || !context.isAlive() || _removingId)
        co_return;
    _removingId = device.id;
    emit changed();
    const AccountActions::RemoveDeviceResult result = co_await account->removeDevice(device.id);
    if (!self || !context.isAlive())
        co_return;
    _removingId.reset();
    QString message;
    if (result.success) {
        _devices.removeIf([&device](const UserDevice& entry) { return entry.id == device.id; });
        message = context.pick(QStringLiteral("Device removed"), QStringLiteral("设备已移除"));
    } else {
        // A null or empty message from the account falls back to the fixed text, so the user is
        // not shown an empty notice.
        message = result.message && !result.message->isEmpty()
                      ? *result.message
                      : context.pick(QStringLiteral("Failed to remove device"), QStringLiteral("移除设备失败"));
    }
    emit changed();
    context.notify(message, NoticeKind::neutral);
}

DialogRequest DeviceManagerController::removalRequest(const UserDevice& device, const ScreenContext& context)
{
    QVariantMap cancel{{"text", context.pick("Cancel", "取消")}, {"result", false}};
    QVariantMap confirm{{"text", context.pick("Remove", "移除")}, {"result", true}, {"danger", true}};
    QVariantMap properties{{"name", QStringLiteral("removeDevice")},
                           {"title", context.pick("Remove Device", "移除设备")},
                           {"message", confirmationText(device.name, context.chinese())},
                           {"buttons", QVariantList{cancel, confirm}},
                           {"defaultResult", QStringLiteral("true")}};
    return DialogRequest{QStringLiteral("ConnectionFlowDialog"), properties, true};
}

// The first match wins, so the order matters: "iPhone 15" also holds "phone" and would get
// "smartphone" if that test came first. An empty or unknown type falls through to
// "laptop_windows".
QString DeviceManagerController::iconFor(const QString& deviceType)
{
    const QString type = deviceType.toLower();
    if (type.contains(QLatin1String("android")))
        return QStringLiteral("smartphone");
    if (type.contains(QLatin1String("iphone")))
        return QStringLiteral("phone_iphone");
    if (type.contains(QLatin1String("phone")) || type.contains(QLatin1String("mobile")))
        return QStringLiteral("smartphone");
    if (type.contains(QLatin1String("ios")) || type.contains(QLatin1String("ipad")))
        return QStringLiteral("phone_iphone");
    return QStringLiteral("laptop_windows");
}

QString DeviceManagerController::subtitleOf(const UserDevice& device, bool chinese)
{
    if (device.lastSeen && !device.lastSeen->isEmpty())
        return (chinese ? QStringLiteral("最后使用：") : QStringLiteral("Last seen: ")) + *device.lastSeen;
    return device.deviceType;
}

QString DeviceManagerController::confirmationText(const QString& name, bool chinese)
{
    if (chinese)
        return QStringLiteral("确定要移除「") + name + QStringLiteral("」吗？该设备下次连接需要重新注册。");
    return QStringLiteral("Remove \"") + name + QStringLiteral("\"? It will need to register again on its next connection.");
}
