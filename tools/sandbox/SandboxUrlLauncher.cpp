/*
 * Answers the client's requests to open something without starting a browser or file manager.
 * open() records the URL, opens the sandbox's payment window if the URL belongs to it, and passes
 * a notice to the console and the snack bar; showFolder() does the same for a folder but records
 * nothing. The client window is looked up again on each call, and its language decides the
 * wording.
 */
#include "SandboxUrlLauncher.h"

#include "SandboxPaymentPage.h"
#include "base/Console.h"
#include "ui/l10n/AppLocalizations.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QQuickWindow>
#include <QVariant>

bool SandboxUrlLauncher::canOpen(const QUrl& url)
{
    return url.isValid() && !url.scheme().isEmpty();
}

namespace {
// The client's window: the frame that shows the snack bar.
QQuickWindow* clientWindow()
{
    // Other top-level windows can be open too, so a window must be visible and also offer
    // showSnackBar. indexOfMethod needs the normalized signature, without a space after the comma,
    // and answers -1 when there is no such method.
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (auto* frame = qobject_cast<QQuickWindow*>(window); frame && frame->isVisible()
            && frame->metaObject()->indexOfMethod("showSnackBar(QVariant,QVariant)") >= 0)
            return frame;
    return nullptr;
}

bool windowIsChinese(QQuickWindow* frame)
{
    QObject* localizations = frame ? frame->property("appLocalizations").value<QObject*>() : nullptr;
    // The two language codes are themselves the texts to pick from, so the picked text tells which
    // language is in use.
    return AppLocalizations::pick(localizations, QStringLiteral("en"), QStringLiteral("zh")) == QLatin1String("zh");
}

void show(QQuickWindow* frame, const QString& text)
{
    Console::print(QStringLiteral("[Sandbox] ") + text);
    // The frame's own snack bar; without a window (a scripted start) the line above is all.
    if (frame)
        QMetaObject::invokeMethod(frame, "showSnackBar", Q_ARG(QVariant, text), Q_ARG(QVariant, QStringLiteral("neutral")));
}
} // namespace

bool SandboxUrlLauncher::open(const QUrl& url)
{
    _opened.append(url);
    QQuickWindow* frame = clientWindow();
    const bool chinese = windowIsChinese(frame);
    if (SandboxPaymentPage::isPaymentPage(url))
        SandboxPaymentPage::open(url, chinese);
    show(frame, notice(url, chinese));
    return true;
}

void SandboxUrlLauncher::showFolder(const QString& folder)
{
    QQuickWindow* frame = clientWindow();
    show(frame, windowIsChinese(frame) ? QStringLiteral("沙盒：文件管理器将会显示 %1").arg(folder)
                                       : QStringLiteral("Sandbox: the file manager would show %1").arg(folder));
}

QString SandboxUrlLauncher::notice(const QUrl& url, bool chinese)
{
    const QString address = url.toDisplayString();
    if (SandboxPaymentPage::isPaymentPage(url))
        return chinese ? QStringLiteral("沙盒：支付页面已在单独的窗口中打开（%1）").arg(address)
                       : QStringLiteral("Sandbox: the payment page opened in its own window (%1)").arg(address);
    return chinese ? QStringLiteral("沙盒：将会打开 %1").arg(address) : QStringLiteral("Sandbox: would open %1").arg(address);
}
