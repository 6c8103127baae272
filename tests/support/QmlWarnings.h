#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Every QML warning of the process (bindings, JS, component errors, binding loops) collected
// from a message handler installed over the one before, which still gets every message. The
// views' tests fail on any; the sandbox's tour and the screenshot tool end with exit code 1.
class QmlWarnings
{
public:
    static void install();
    static void uninstall();
    static QStringList& collected();
    // Prints each collected warning as a line "QML warning: ..." on standard output; true when
    // there was one.
    static bool printCollected();
    static bool isQmlWarning(QtMsgType type, const QMessageLogContext& context, const QString& message);
};
