#pragma once

#include "base/Json.h"

#include <QCoroTask>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <exception>
#include <optional>
#include <utility>

// The one way the state objects hand the result of an asynchronous call to QML. Every
// Q_INVOKABLE that waits takes a JS function as its last argument, starts its coroutine and
// returns at once; when the coroutine has ended the function is called with the result (with
// no argument for a call without one). QML passes null when it does not need the result:
//
//     AuthProvider.login(email, password, function (signedIn) { busy = false })
//     SettingsProvider.setDarkMode(true, null)
//
// C++ callers await the coroutine of the same name instead. The function is not called when
// the object it was handed to is gone by then.
namespace QmlReply {

// A JSON value as QML sees it: objects as maps, lists as lists, null as null.
QVariant fromJson(const Json& value);
// A value from QML as JSON (numbers without a fraction as integers).
Json toJson(const QVariant& value);

namespace detail {
void call(QObject* receiver, const QJSValue& callback, const std::optional<QVariant>& result);
void logFailure(const std::exception_ptr& error);
} // namespace detail

// convert turns the task's result into the value QML receives.
template <typename T, typename Convert>
void deliver(QObject* receiver, QCoro::Task<T> task, QJSValue callback, Convert convert)
{
    [](QPointer<QObject> owner, QCoro::Task<T> running, QJSValue function, Convert toValue) -> QCoro::Task<> {
        std::optional<QVariant> result;
        try {
            result = toValue(co_await std::move(running));
        } catch (...) {
            detail::logFailure(std::current_exception());
            result = QVariant();
        }
        if (owner)
            detail::call(owner, function, result);
    }(receiver, std::move(task), std::move(callback), std::move(convert));
}

template <typename T>
void deliver(QObject* receiver, QCoro::Task<T> task, QJSValue callback)
{
    deliver(receiver, std::move(task), std::move(callback), [](const T& value) { return QVariant::fromValue(value); });
}

inline void deliver(QObject* receiver, QCoro::Task<void> task, QJSValue callback)
{
    [](QPointer<QObject> owner, QCoro::Task<void> running, QJSValue function) -> QCoro::Task<> {
        try {
            co_await std::move(running);
        } catch (...) {
            detail::logFailure(std::current_exception());
        }
        if (owner)
            detail::call(owner, function, std::nullopt);
    }(receiver, std::move(task), std::move(callback));
}

} // namespace QmlReply
