#pragma once

#include "base/Timings.h"

#include <QString>

// The snack bars of the screens: green for a success, red for a failure, orange for a
// refusal, a warning or a partial result, the standard colour for a neutral notice; 4 s
// unless a screen says otherwise.
enum class NoticeKind { success, failure, warning, neutral };

class Notifier
{
public:
    static constexpr Millis defaultDuration{4000};

    virtual ~Notifier() = default;
    virtual void show(const QString& text, NoticeKind kind, Millis duration = defaultDuration) = 0;
    // Takes down the notice that is shown, if any.
    virtual void dismiss() = 0;

    // The kind as the window's snack bar takes it; the theme chooses the bar's colours.
    static QString kindName(NoticeKind kind);
};
