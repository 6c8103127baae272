#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

class QuorviaAppState;

// Drives the client's window the way a person would see it, for the tour and the screenshot
// tool: finds views by object name, calls their functions, waits for the frame to settle and
// saves numbered screenshots into one folder.
class SandboxDriver
{
public:
    SandboxDriver(QQuickWindow* window, QuorviaAppState& state, QString folder);

    // Lets animations end (popups open in about 150 ms) and a fresh frame be drawn.
    QCoro::Task<> settle(Millis pause = 450ms);
    // Saves "<nn>-<name>.png"; answers its path (empty when the frame could not be grabbed).
    QCoro::Task<QString> shoot(QString name);
    // Polls the condition once per frame interval until it holds; false after the bound.
    QCoro::Task<bool> waitFor(std::function<bool()> condition, Millis bound);
    // Waits for the named popup (a dialog, the snack bar) to be open.
    QCoro::Task<bool> waitForOpened(QString objectName, Millis bound);

    QObject* find(const QString& objectName) const;
    // Calls a QML function of the named object (or the window when the name is empty).
    QVariant call(const QString& objectName, const char* function, const QVariantList& arguments = {});
    void setProperty(const QString& objectName, const char* property, const QVariant& value);

    QuorviaAppState& state() { return _state; }
    QQuickWindow* window() const { return _window; }
    const QString& folder() const { return _folder; }
    const QStringList& shots() const { return _shots; }

private:
    QPointer<QQuickWindow> _window;
    QuorviaAppState& _state;
    QString _folder;
    QStringList _shots;
    int _counter = 0;
};
