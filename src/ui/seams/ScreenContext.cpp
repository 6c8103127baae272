/*
 * Builds the context a screen's operation carries through its waits, and passes notices on when
 * there is a notifier. The window is looked up once, when the context is made; copies then share
 * the same dialog host, notifier and timer.
 */
#include "ui/seams/ScreenContext.h"

#include "base/Clock.h"
#include "providers/LanguageCode.h"
#include "ui/state/QuorviaAppState.h"
#include "ui/seams/WindowDialogHost.h"
#include "ui/seams/WindowNotifier.h"

#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

// Tries the item's own window, then the first window among the roots of the view's QML engine,
// then the view itself as a window. A null view falls through every step and gives null.
QQuickWindow* screenContextWindowOf(QObject* view)
{
    if (auto* item = qobject_cast<QQuickItem*>(view); item && item->window())
        return item->window();
    if (auto* engine = qobject_cast<QQmlApplicationEngine*>(view ? qmlEngine(view) : nullptr)) {
        for (QObject* root : engine->rootObjects()) {
            if (auto* window = qobject_cast<QQuickWindow*>(root))
                return window;
        }
    }
    if (auto* window = qobject_cast<QQuickWindow*>(view))
        return window;
    return nullptr;
}

} // namespace

void ScreenContext::notify(const QString& text, NoticeKind kind, Millis duration) const
{
    if (notifier)
        notifier->show(text, kind, duration);
}

void ScreenContext::dismissNotice() const
{
    if (notifier)
        notifier->dismiss();
}

ScreenContext ScreenContext::forView(QObject* view, QuorviaAppState* state)
{
    QQuickWindow* window = screenContextWindowOf(view);
    ScreenContext context;
    context.liveness = ViewLiveness::of(view);
    context.dialogs = std::make_shared<WindowDialogHost>(window);
    context.notifier = std::make_shared<WindowNotifier>(window);
    context.timer = std::make_shared<SystemScreenTimer>();
    context.clock = &Clock::current();
    // The function can be called after the state tree has gone, so it holds a guarded pointer and
    // then answers "en".
    QPointer<QuorviaAppState> tree = state;
    context.languageCode = [tree] { return tree ? LanguageCode::languageOf(tree->locale()) : QStringLiteral("en"); };
    return context;
}
