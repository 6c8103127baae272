#pragma once

#include "ui/seams/PageHost.h"

#include <QPointer>
#include <QQuickWindow>

// The pages of the application frame: its pushPageForResult() puts the view on the root
// navigator; the value is the page's "result" when it is popped.
class WindowPageHost final : public PageHost
{
public:
    explicit WindowPageHost(QQuickWindow* window) : _window(window) {}

    QCoro::Task<QVariant> push(QString view, QVariantMap properties) override;

private:
    QPointer<QQuickWindow> _window;
};
