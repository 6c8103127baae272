#include "ui/display/AppTheme.h"

namespace {
// The dark scheme's surface as Material's dark theme draws raised surfaces.
const QColor darkSurface(0x2B, 0x29, 0x30);
} // namespace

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
