#pragma once

#include <QJSEngine>
#include <QObject>
#include <QQmlEngine>
#include <functional>

// The one way views reach the state objects: each is a singleton of the QML module
// "Quorvia.State" 1.0 under its class name (AuthProvider.isAuthenticated). Its owner (the
// state tree) hands it out the first time a view of an engine reads it, and keeps it: the
// engine never takes ownership, so the object lives as long as its owner wants, not as long
// as the engine. Asynchronous calls answer through QmlReply.
namespace QmlStateObjects {

inline constexpr const char* moduleUri = "Quorvia.State";

template <typename T>
int expose(const char* name, std::function<T*()> instance)
{
    return qmlRegisterSingletonType<T>(moduleUri, 1, 0, name, [instance](QQmlEngine*, QJSEngine*) -> QObject* {
        T* object = instance();
        QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
        return object;
    });
}

} // namespace QmlStateObjects
