/*
 * Supplies the application's colours and card and button shapes for light and dark mode. The
 * static functions are lookups from a name or flag to fixed colours, and the object adds the
 * current mode, which its invokable wrappers pass to those lookups where the mode matters. Mode
 * and shapes change together in setDark, which then emits one signal shared by the properties that
 * can change.
 */
#include "ui/display/AppTheme.h"

#include <QHash>

namespace {
// The dark scheme's surface as Material's dark theme draws raised surfaces.
const QColor darkSurface(0x2B, 0x29, 0x30);

// Text on a bar whose colour is too light for white.
const QColor darkText(0x1F, 0x1F, 0x1F);
const QColor white(Qt::white);

struct Shades
{
    QColor standard; // a shade of 800 to 900 (orange: darker still), to read on its pale tint
    QColor light;    // its 200 shade
};

// The table is built on the first call and then shared, so iterators from separate calls belong to
// the same hash and can be compared.
const QHash<QString, Shades>& badgeShades()
{
    static const QHash<QString, Shades> shades{
        {QStringLiteral("green"), {QColor(0x1B, 0x5E, 0x20), QColor(0xA5, 0xD6, 0xA7)}},
        {QStringLiteral("orange"), {QColor(0xA8, 0x43, 0x00), QColor(0xFF, 0xCC, 0x80)}},
        {QStringLiteral("blue"), {QColor(0x15, 0x65, 0xC0), QColor(0x90, 0xCA, 0xF9)}},
        {QStringLiteral("red"), {QColor(0xB7, 0x1C, 0x1C), QColor(0xEF, 0x9A, 0x9A)}},
        {QStringLiteral("deeppurple"), {QColor(0x5E, 0x35, 0xB1), QColor(0xB3, 0x9D, 0xDB)}},
        {QStringLiteral("teal"), {QColor(0x00, 0x69, 0x5C), QColor(0x80, 0xCB, 0xC4)}},
    };
    return shades;
}

// Folds the accepted synonyms into four names, so the colour choice needs to know only those.
// Matching is case-sensitive: "warning" gives orange, but "Warning" falls through to neutral.
QString noticeKindOf(const QString& kind)
{
    if (kind == QLatin1String("green") || kind == QLatin1String("success"))
        return QStringLiteral("green");
    if (kind == QLatin1String("red") || kind == QLatin1String("error") || kind == QLatin1String("failure"))
        return QStringLiteral("red");
    if (kind == QLatin1String("orange") || kind == QLatin1String("warning"))
        return QStringLiteral("orange");
    return QStringLiteral("neutral");
}
} // namespace

QColor AppTheme::errorColorOf(bool dark)
{
    return dark ? QColor(0xEF, 0x9A, 0x9A) : QColor(0xC6, 0x28, 0x28);
}

AppTheme::ColorPair AppTheme::noticeColorsOf(const QString& kind, bool dark)
{
    const QString name = noticeKindOf(kind);
    // Red is settled before the theme split because errorColorOf already picks the shade for the
    // mode; only the text colour is left to choose. "failure" in dark mode thus gives the light
    // red with dark text.
    if (name == QLatin1String("red"))
        return {errorColorOf(dark), dark ? darkText : white};
    if (dark) {
        // Light bars with dark text, as Material draws snack bars on a dark window.
        if (name == QLatin1String("green"))
            return {QColor(0xA5, 0xD6, 0xA7), darkText};
        if (name == QLatin1String("orange"))
            return {QColor(0xFF, 0xCC, 0x80), darkText};
        return {QColor(0xE0, 0xE0, 0xE0), darkText};
    }
    if (name == QLatin1String("green"))
        return {QColor(0x2E, 0x7D, 0x32), white};
    // This orange keeps dark text on the light theme too, unlike the green and neutral bars beside
    // it.
    if (name == QLatin1String("orange"))
        return {QColor(0xFB, 0x8C, 0x00), darkText};
    return {QColor(0x32, 0x32, 0x32), white};
}

// Pills look the same in both themes, which is why there is no dark parameter and red asks for the
// light theme's error colour. Amber and orange carry dark text; the other fills carry white.
AppTheme::ColorPair AppTheme::pillColorsOf(const QString& name)
{
    if (name == QLatin1String("blue"))
        return {QColor(0x15, 0x65, 0xC0), white};
    if (name == QLatin1String("purple"))
        return {QColor(0x9C, 0x27, 0xB0), white};
    if (name == QLatin1String("amber"))
        return {QColor(0xFF, 0xA0, 0x00), darkText};
    if (name == QLatin1String("green"))
        return {QColor(0x2E, 0x7D, 0x32), white};
    if (name == QLatin1String("orange"))
        return {QColor(0xFB, 0x8C, 0x00), darkText};
    if (name == QLatin1String("red"))
        return {errorColorOf(false), white};
    if (name == QLatin1String("blueGrey"))
        return {QColor(0x54, 0x6E, 0x7A), white};
    return {QColor(0x61, 0x61, 0x61), white};
}

QColor AppTheme::badgeColorOf(const QString& name, bool dark)
{
    const auto found = badgeShades().constFind(name);
    // A name outside the table goes to QColor's own parser, so "#336699" works, while text it
    // cannot parse gives an invalid colour.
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
    // Designated initialisers must follow the order in which Shapes declares its fields, so
    // reordering the struct means reordering this list.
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
    // Starting from the light shapes keeps sizes, radii and button colours equal in both themes; a
    // new field needs a line here only if dark differs.
    Shapes shapes = lightShapes();
    shapes.cardColor = darkSurface;
    return shapes;
}

AppTheme& AppTheme::instance()
{
    // Created on first use. The constructor is public, so an AppTheme made elsewhere has its own
    // mode and does not follow this one.
    static AppTheme theme;
    return theme;
}

// The light shapes match the initial _dark of false, which setDark relies on when it skips an
// unchanged mode.
AppTheme::AppTheme(QObject* parent) : QObject(parent), _shapes(lightShapes())
{
}

void AppTheme::setDark(bool dark)
{
    // Setting the same mode again emits nothing, so bindings are not re-evaluated needlessly.
    if (dark == _dark)
        return;
    _dark = dark;
    // The shapes are replaced before the signal, because listeners read the properties back while
    // it is being emitted.
    _shapes = dark ? darkShapes() : lightShapes();
    emit changed();
}
