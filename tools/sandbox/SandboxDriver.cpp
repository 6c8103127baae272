/*
 * Finds views in one window by object name, calls or changes them through Qt's meta-object system,
 * and saves numbered pictures of the window. Calls, property changes and the popup wait all
 * resolve their target through the same lookup. A screenshot first waits for a pause and a fresh
 * frame, so it shows the state after the last change rather than an animation halfway. The window
 * is held weakly, so the coroutines test it again after suspending, and its loss ends in an empty
 * path instead of a dangling access.
 */
#include "SandboxDriver.h"

#include "base/Async.h"
#include "base/Console.h"
#include "ui/state/QuorviaAppState.h"

#include <QDir>
#include <QImage>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>

SandboxDriver::SandboxDriver(QQuickWindow* window, QuorviaAppState& state, QString folder)
    : _window(window), _state(state), _folder(std::move(folder))
{
    // Creates missing parent folders too; QImage::save() would not create them and every shot
    // would fail.
    QDir().mkpath(_folder);
}

QCoro::Task<> SandboxDriver::settle(Millis pause)
{
    auto pausing = Async::sleep(pause);
    co_await std::move(pausing);
    // The window may have been destroyed during the sleep; then there is no frame to wait for.
    if (_window) {
        // An idle scene draws nothing, so without this request no frameSwapped might come and the
        // wait below would run its full second.
        _window->update();
        // frameSwapped comes from the render thread: a bounded qCoro() here resumes this frame a
        // second time when the emission is delivered after the bound has passed (the tour's
        // crash on a loaded machine).
        auto frame = Async::signalWithin(_window.data(), 1000ms, &QQuickWindow::frameSwapped);
        co_await std::move(frame);
    }
}

QCoro::Task<QString> SandboxDriver::shoot(QString name)
{
    auto settling = settle();
    co_await std::move(settling);
    if (!_window)
        co_return QString();
    const QImage image = _window->grabWindow();
    // The counter rises before the save is tried, so a failed save leaves a gap in the numbering.
    // With _counter at 2, a shot named "home" becomes "03-home.png".
    const QString path = QDir(_folder).filePath(QStringLiteral("%1-%2.png").arg(++_counter, 2, 10, QLatin1Char('0')).arg(name));
    if (image.isNull() || !image.save(path)) {
        Console::print(QStringLiteral("[Sandbox] could not save ") + path);
        co_return QString();
    }
    _shots.append(path);
    Console::print(QStringLiteral("[Sandbox] ") + path);
    co_return path;
}

QCoro::Task<bool> SandboxDriver::waitFor(std::function<bool()> condition, Millis bound)
{
    // Counts the nominal 50 ms steps, not real time, so slow conditions or late timers stretch the
    // wait. With a bound of 120 ms the condition is tested at 0, 50 and 100, then a last time
    // after the third sleep.
    for (Millis waited{0}; waited < bound; waited += 50ms) {
        if (condition())
            co_return true;
        auto pausing = Async::sleep(50ms);
        co_await std::move(pausing);
    }
    co_return condition();
}

QCoro::Task<bool> SandboxDriver::waitForOpened(QString objectName, Millis bound)
{
    // The popup is looked up anew at each poll, so one created after the wait began is still
    // found. A missing object counts as not open.
    auto opened = waitFor(
        [this, objectName] {
            QObject* popup = find(objectName);
            return popup && popup->property("opened").toBool();
        },
        bound);
    co_return co_await std::move(opened);
}

namespace {
// Delegates of a list view are items of the scene without a QObject parent there.
QQuickItem* findItem(QQuickItem* item, const QString& objectName)
{
    if (!item)
        return nullptr;
    // The item itself comes before its children, depth first, so among duplicate names the first
    // one in child order wins.
    if (item->objectName() == objectName)
        return item;
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children)
        if (QQuickItem* found = findItem(child, objectName))
            return found;
    return nullptr;
}
} // namespace

QObject* SandboxDriver::find(const QString& objectName) const
{
    if (!_window)
        return nullptr;
    if (objectName.isEmpty())
        return _window;
    // The QObject trees of the window and its content item are searched before the visual tree,
    // which also reaches items that have a visual parent only.
    if (QObject* found = _window->findChild<QObject*>(objectName))
        return found;
    if (QObject* found = _window->contentItem() ? _window->contentItem()->findChild<QObject*>(objectName) : nullptr)
        return found;
    return findItem(_window->contentItem(), objectName);
}

QVariant SandboxDriver::call(const QString& objectName, const char* function, const QVariantList& arguments)
{
    QObject* target = find(objectName);
    if (!target) {
        Console::print(QStringLiteral("[Sandbox] no view named ") + objectName);
        return {};
    }
    QVariant result;
    bool called = false;
    // invokeMethod() matches the exact signature. QML functions with untyped parameters take and
    // return QVariant, so each argument count needs a call of its own.
    switch (arguments.size()) {
    case 0:
        called = QMetaObject::invokeMethod(target, function, Q_RETURN_ARG(QVariant, result));
        break;
    case 1:
        called = QMetaObject::invokeMethod(target, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, arguments.at(0)));
        break;
    case 2:
        called = QMetaObject::invokeMethod(target, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, arguments.at(0)),
                                           Q_ARG(QVariant, arguments.at(1)));
        break;
    default:
        called = QMetaObject::invokeMethod(target, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, arguments.at(0)),
                                           Q_ARG(QVariant, arguments.at(1)), Q_ARG(QVariant, arguments.at(2)));
        break;
    }
    // Methods of C++ types (Popup.open) return nothing: call them without a result.
    if (!called && arguments.isEmpty())
        called = QMetaObject::invokeMethod(target, function);
    if (!called)
        Console::print(QStringLiteral("[Sandbox] %1 has no function %2").arg(objectName, QString::fromLatin1(function)));
    return result;
}

void SandboxDriver::setProperty(const QString& objectName, const char* property, const QVariant& value)
{
    if (QObject* target = find(objectName))
        target->setProperty(property, value);
}
