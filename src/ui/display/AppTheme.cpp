#include "ui/display/AppTheme.h"

#include <QHash>

namespace {
// The dark scheme's surface as Material's dark theme draws raised surfaces.
const QColor darkSurface(0x2B, 0x29, 0x30);

struct Shades
{
    QColor standard; // Material's 600 to 800 shade
    QColor light;    // its 200 shade
};

const QHash<QString, Shades>& badgeShades()
{
    static const QHash<QString, Shades> shades{
        {QStringLiteral("green"), {QColor(0x2E, 0x7D, 0x32), QColor(0xA5, 0xD6, 0xA7)}},
        {QStringLiteral("orange"), {QColor(0xFB, 0x8C, 0x00), QColor(0xFF, 0xCC, 0x80)}},
        {QStringLiteral("blue"), {QColor(0x1E, 0x88, 0xE5), QColor(0x90, 0xCA, 0xF9)}},
        {QStringLiteral("red"), {QColor(0xE5, 0x39, 0x35), QColor(0xEF, 0x9A, 0x9A)}},
        {QStringLiteral("deeppurple"), {QColor(0x5E, 0x35, 0xB1), QColor(0xB3, 0x9D, 0xDB)}},
        {QStringLiteral("teal"), {QColor(0x00, 0x89, 0x7B), QColor(0x80, 0xCB, 0xC4)}},
    };
    return shades;
}
} // namespace

QColor AppTheme::badgeColorOf(const QString& name, bool dark)
{
    const auto found = badgeShades().constFind(name);
    if (found == badgeShades().constEnd())
        return QColor(name);
    return dark ? found->light : found->standard;
}

QColor AppTheme::statusTintOf(bool ok, bool dark)
{
    if (dark)
        return ok ? QColor(0x2C, 0x3A, 0x30) : QColor(0x4A, 0x29, 0x2E);
    return ok ? QColor(0xE8, 0xF5, 0xE9) : QColor(0xFF, 0xEB, 0xEE);
}

QColor AppTheme::statusAccentOf(bool ok, bool dark)
{
    if (dark)
        return ok ? QColor(0xA5, 0xD6, 0xA7) : QColor(0xEF, 0x9A, 0x9A);
    return ok ? QColor(0x2E, 0x7D, 0x32) : QColor(0xC6, 0x28, 0x28);
}

AppTheme::Shapes AppTheme::lightShapes()
{
    return {.cardColor = QColor(Qt::white),
            .cardRadius = 12,
            .cardElevation = 2,
            .buttonColor = primary(),
            .buttonTextColor = QColor(Qt::white),
            .buttonRadius = 8,
            .buttonHorizontalPadding = 24,
            .buttonVerticalPadding = 12};
}

AppTheme::Shapes AppTheme::darkShapes()
{
    Shapes shapes = lightShapes();
    shapes.cardColor = darkSurface;
    return shapes;
}

AppTheme& AppTheme::instance()
{
    static AppTheme theme;
    return theme;
}

AppTheme::AppTheme(QObject* parent) : QObject(parent), _shapes(lightShapes())
{
}

void AppTheme::setDark(bool dark)
{
    if (dark == _dark)
        return;
    _dark = dark;
    _shapes = dark ? darkShapes() : lightShapes();
    emit changed();
}
