/*
 * Passes notices to functions of the window, found by name at run time.
 */
#include "ui/seams/WindowNotifier.h"

#include "base/Console.h"

void WindowNotifier::show(const QString& text, NoticeKind kind, Millis duration)
{
    if (!_window) {
        Console::print(QStringLiteral("[Notifier] no window for: ") + text);
        return;
    }
    // The arguments travel as QVariant, the type of untyped QML parameters; the duration goes as a
    // plain number, 4000 by default.
    QMetaObject::invokeMethod(_window, "showTimedSnackBar", Q_ARG(QVariant, text),
                              Q_ARG(QVariant, kindName(kind)), Q_ARG(QVariant, qint64(duration.count())));
}

void WindowNotifier::dismiss()
{
    if (_window)
        QMetaObject::invokeMethod(_window, "dismissSnackBar");
}
