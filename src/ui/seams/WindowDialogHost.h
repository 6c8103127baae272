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

    // The file of the dialog view of that name under the views' root, without ".qml" (in the
    // folder of the screen that owns it, or the shared one); empty when the views have none.
    static QString viewFile(const QString& view);

private:
    QPointer<QQuickWindow> _window;
};
