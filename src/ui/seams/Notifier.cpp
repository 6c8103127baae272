#include "ui/seams/Notifier.h"

QColor Notifier::colorOf(NoticeKind kind)
{
    switch (kind) {
    case NoticeKind::success:
        return QColor(0x2E, 0x7D, 0x32);
    case NoticeKind::failure:
        return QColor(0xC6, 0x28, 0x28);
    case NoticeKind::warning:
        return QColor(0xFB, 0x8C, 0x00);
    case NoticeKind::neutral:
        break;
    }
    return QColor(0x32, 0x32, 0x32);
}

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
        break;
    }
    return QStringLiteral("neutral");
}
