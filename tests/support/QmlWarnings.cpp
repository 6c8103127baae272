/*
 * Puts a handler into Qt's message chain that copies what isQmlWarning() picks out into one
 * process-wide list and passes each message on to the handler before it. The state lives in
 * function-level statics, created at first use. uninstall() restores the earlier handler but keeps
 * the list, so the warnings can still be printed afterwards.
 */
#include "support/QmlWarnings.h"

#include <cstdio>

namespace {

QtMessageHandler& qmlWarningsPrevious()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

bool& qmlWarningsInstalled()
{
    static bool installed = false;
    return installed;
}

void qmlWarningsCollect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (QmlWarnings::isQmlWarning(type, context, message))
        QmlWarnings::collected().append(message);
    if (qmlWarningsPrevious())
        qmlWarningsPrevious()(type, context, message);
}

} // namespace

void QmlWarnings::install()
{
    // A second install would make the collector its own predecessor, and the first message would
    // then recurse without end.
    if (qmlWarningsInstalled())
        return;
    qmlWarningsInstalled() = true;
    qmlWarningsPrevious() = qInstallMessageHandler(qmlWarningsCollect);
}

void QmlWarnings::uninstall()
{
    if (!qmlWarningsInstalled())
        return;
    qmlWarningsInstalled() = false;
    qInstallMessageHandler(qmlWarningsPrevious());
    qmlWarningsPrevious() = nullptr;
}

QStringList& QmlWarnings::collected()
{
    static QStringList warnings;
    return warnings;
}

bool QmlWarnings::printCollected()
{
    for (const QString& warning : collected())
        std::printf("QML warning: %s\n", qPrintable(warning));
    std::fflush(stdout);
    return !collected().isEmpty();
}

bool QmlWarnings::isQmlWarning(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    // A binding loop is a warning of its own (the layout settles on some value, but not the
    // one meant), whatever category the engine files it under.
    const bool bindingLoop = message.contains(QLatin1String("Binding loop detected"));
    // The test for ".qml" in the text catches messages that name a QML file but are logged under
    // another category.
    return type >= QtWarningMsg
           && (bindingLoop || category.startsWith(QLatin1String("qml")) || category.startsWith(QLatin1String("js"))
               || message.contains(QLatin1String(".qml")));
}
