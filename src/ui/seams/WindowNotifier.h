#pragma once

#include "ui/seams/Notifier.h"

#include <QPointer>
#include <QQuickWindow>

// The snack bar of the application frame (its showTimedSnackBar()).
class WindowNotifier final : public Notifier
{
public:
    explicit WindowNotifier(QQuickWindow* window) : _window(window) {}
    void show(const QString& text, NoticeKind kind, Millis duration = defaultDuration) override;
    void dismiss() override;

private:
    QPointer<QQuickWindow> _window;
};
