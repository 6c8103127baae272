#pragma once

#include "ui/seams/DialogHost.h"

#include <QPointer>
#include <QQuickWindow>

// The dialogs of the application frame: its openScreenDialog() makes the view of the
// request above the window's content; the value is the dialog's "choice" when it closes.
class WindowDialogHost final : public DialogHost
{
public:
    explicit WindowDialogHost(QQuickWindow* window) : _window(window) {}

    QCoro::Task<QVariant> open(DialogRequest request) override;

private:
    QPointer<QQuickWindow> _window;
};
