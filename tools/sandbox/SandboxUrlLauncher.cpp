#include "SandboxUrlLauncher.h"

#include "SandboxPaymentPage.h"
#include "base/Console.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QQuickWindow>
#include <QVariant>

bool SandboxUrlLauncher::canOpen(const QUrl& url)
{
    return url.isValid() && !url.scheme().isEmpty();
}

bool SandboxUrlLauncher::open(const QUrl& url)
{
    _opened.append(url);
    if (SandboxPaymentPage::isPaymentPage(url))
        SandboxPaymentPage::open(url);
    const QString text = notice(url);
    Console::print(QStringLiteral("[Sandbox] ") + text);
    // The frame's own snack bar; without a window (a scripted start) the line above is all.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (auto* frame = qobject_cast<QQuickWindow*>(window); frame && frame->isVisible()
            && frame->metaObject()->indexOfMethod("showSnackBar(QVariant,QVariant)") >= 0) {
            QMetaObject::invokeMethod(frame, "showSnackBar", Q_ARG(QVariant, text), Q_ARG(QVariant, QStringLiteral("#424242")));
            break;
        }
    }
    return true;
}

QString SandboxUrlLauncher::notice(const QUrl& url)
{
    if (SandboxPaymentPage::isPaymentPage(url))
        return QStringLiteral("Sandbox: the payment page opened in its own window (") + url.toDisplayString() + QLatin1Char(')');
    return QStringLiteral("Sandbox: would open ") + url.toDisplayString();
}
