/*
 * Maps each notice kind to a colour word for the snack bar.
 */
#include "ui/seams/Notifier.h"

QString Notifier::kindName(NoticeKind kind)
{
    switch (kind) {
    case NoticeKind::success:
        return QStringLiteral("green");
    case NoticeKind::failure:
        return QStringLiteral("red");
    case NoticeKind::warning:
        return QStringLiteral("orange");
    case NoticeKind::neutral:
        // Leaves the switch for the last return, which also covers a value outside the enum.
        break;
    }
    return QStringLiteral("neutral");
}
