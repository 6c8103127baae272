#pragma once

#include "ui/seams/DialogHost.h"
#include "ui/seams/Notifier.h"
#include "ui/seams/ScreenTimer.h"
#include "ui/seams/ViewLiveness.h"

#include <QString>
#include <functional>
#include <memory>

class Clock;
class QObject;
class QuorviaAppState;

// What a screen's operation works with besides its state objects: the liveness of the view
// that started it, where its dialogs and notices go, its timer and clock, and the UI
// language. A view hands its own (forView); tests build one of fakes.
struct ScreenContext
{
    ViewLiveness liveness;
    std::shared_ptr<DialogHost> dialogs;
    std::shared_ptr<Notifier> notifier;
    std::shared_ptr<ScreenTimer> timer;
    Clock* clock = nullptr;
    // The UI locale's language code ("en", "zh").
    std::function<QString()> languageCode;

    bool isAlive() const { return liveness.isAlive(); }
    bool chinese() const { return languageCode && languageCode() == QLatin1String("zh"); }
    QString pick(const QString& english, const QString& chinese) const { return this->chinese() ? chinese : english; }
    void notify(const QString& text, NoticeKind kind, Millis duration = Notifier::defaultDuration) const;
    void dismissNotice() const;

    // The context of a view of the application frame: alive while the view exists, its
    // dialogs and notices in the view's window, the event loop's timer, the process clock and
    // the language of the state tree's language state.
    static ScreenContext forView(QObject* view, QuorviaAppState* state);
};
