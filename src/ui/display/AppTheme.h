#pragma once

#include <QColor>
#include <QObject>

// The shapes and colours of the light and dark themes that Material does not carry itself:
// the cards, the raised buttons, the app bar's badges and the status panels. One process-wide object; the application frame tells it
// the theme mode and every card and raised button of the views reads it (QML "Theme").
class AppTheme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary CONSTANT)
    Q_PROPERTY(QColor scrimColor READ scrimColor CONSTANT)
    Q_PROPERTY(QColor cardColor READ cardColor NOTIFY changed)
    Q_PROPERTY(int cardRadius READ cardRadius NOTIFY changed)
    Q_PROPERTY(int cardElevation READ cardElevation NOTIFY changed)
    Q_PROPERTY(QColor buttonColor READ buttonColor NOTIFY changed)
    Q_PROPERTY(QColor buttonTextColor READ buttonTextColor NOTIFY changed)
    Q_PROPERTY(int buttonRadius READ buttonRadius NOTIFY changed)
    Q_PROPERTY(int buttonHorizontalPadding READ buttonHorizontalPadding NOTIFY changed)
    Q_PROPERTY(int buttonVerticalPadding READ buttonVerticalPadding NOTIFY changed)
public:
    struct Shapes
    {
        QColor cardColor;
        int cardRadius = 0;
        int cardElevation = 0;
        QColor buttonColor;
        QColor buttonTextColor;
        int buttonRadius = 0;
        int buttonHorizontalPadding = 0;
        int buttonVerticalPadding = 0;
        bool operator==(const Shapes&) const = default;
    };

    static Shapes lightShapes();
    static Shapes darkShapes();
    static AppTheme& instance();

    explicit AppTheme(QObject* parent = nullptr);

    bool dark() const { return _dark; }
    void setDark(bool dark);
    const Shapes& shapes() const { return _shapes; }

    // A background and the text drawn on it.
    struct ColorPair
    {
        QColor background;
        QColor text;
        bool operator==(const ColorPair&) const = default;
    };

    static QColor primary() { return QColor(0xE5, 0x39, 0x35); }
    // What reports a failure: Material's red 800 on light, its 200 shade on dark.
    static QColor errorColorOf(bool dark);
    // A badge's colour by its name ("green", "orange", "blue", "red", "deeppurple", "teal"):
    // Material's dark shade on the light app bar, its light shade on the dark one, each chosen
    // to read on its own tint over the bar; an unknown name is taken as a colour itself.
    static QColor badgeColorOf(const QString& name, bool dark);
    Q_INVOKABLE QColor badgeColor(const QString& name) const { return badgeColorOf(name, _dark); }
    // A snack bar by its kind: "green" (or "success"), "red" ("error", "failure": the theme's
    // error colour), "orange" ("warning"), anything else the neutral bar, which is dark on the
    // light theme and light on the dark one so that it stands out from the window.
    static ColorPair noticeColorsOf(const QString& kind, bool dark);
    Q_INVOKABLE QColor noticeBackground(const QString& kind) const { return noticeColorsOf(kind, _dark).background; }
    Q_INVOKABLE QColor noticeText(const QString& kind) const { return noticeColorsOf(kind, _dark).text; }
    // A filled pill (the account's group, the drawer's plan chip, a voucher's value): "blue", "purple", "amber",
    // "green", "orange", "red", "blueGrey" or else grey, with its text.
    static ColorPair pillColorsOf(const QString& name);
    Q_INVOKABLE QColor pillBackground(const QString& name) const { return pillColorsOf(name).background; }
    Q_INVOKABLE QColor pillText(const QString& name) const { return pillColorsOf(name).text; }
    // A verdict panel (green when ok, else red): its background and its heading's colour; its
    // other text keeps the theme's foreground.
    static QColor statusTintOf(bool ok, bool dark);
    static QColor statusAccentOf(bool ok, bool dark);
    Q_INVOKABLE QColor statusTint(bool ok) const { return statusTintOf(ok, _dark); }
    Q_INVOKABLE QColor statusAccent(bool ok) const { return statusAccentOf(ok, _dark); }
    // What dims the window behind a modal dialog: black at 54 % in both themes. Material's own
    // dim colour is a light grey, which washes a dark window out instead of dimming it.
    static QColor scrimColor() { return QColor(0, 0, 0, 0x8A); }
    QColor cardColor() const { return _shapes.cardColor; }
    int cardRadius() const { return _shapes.cardRadius; }
    int cardElevation() const { return _shapes.cardElevation; }
    QColor buttonColor() const { return _shapes.buttonColor; }
    QColor buttonTextColor() const { return _shapes.buttonTextColor; }
    int buttonRadius() const { return _shapes.buttonRadius; }
    int buttonHorizontalPadding() const { return _shapes.buttonHorizontalPadding; }
    int buttonVerticalPadding() const { return _shapes.buttonVerticalPadding; }

signals:
    void changed();

private:
    bool _dark = false;
    Shapes _shapes;
};
