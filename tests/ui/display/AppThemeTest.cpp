/*
 * Checks the theme in two ways: by measuring the contrast of colours that AppTheme's static
 * functions return, and by creating real QML widgets and reading their properties back. The QML
 * tests share one engine, made once after the types are registered. The light or dark mode lives
 * in a single shared AppTheme instance, so a test that switches it relies on cleanup to return to
 * light before the next row. A slot ending in _data fills a table, and the slot of the same name
 * then runs once for each row.
 */
#include "ui/display/AppTheme.h"

#include "support/TestRegistry.h"
#include "ui/shell/QuorviaApp.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <memory>

// The card and raised-button shapes of both themes, as the views' own Card and RaisedButton
// draw them: a shape set in the theme but not read by the widget would pass a C++-only check.
class AppThemeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QQmlEngine> _engine;

    // The caller owns the returned item, which outlives the local component. Null comes back when
    // the QML fails to load or its root is not a QQuickItem, so tests check the pointer before
    // they read from it.
    std::unique_ptr<QQuickItem> create(const QString& widget)
    {
        QQmlComponent component(_engine.get(), QUrl("qrc:/quorvia/widgets/" + widget + ".qml"));
        // Callers see no more than a null pointer, so the QML errors are logged here, where they
        // are still known.
        if (!component.isReady())
            qWarning() << component.errorString();
        return std::unique_ptr<QQuickItem>(qobject_cast<QQuickItem*>(component.create()));
    }

    // Reads the background by property name, which needs no C++ type from Qt Quick Controls. The
    // control must have a background item, since callers use the result at once.
    static QQuickItem* background(QQuickItem* control)
    {
        return control->property("background").value<QQuickItem*>();
    }

    // WCAG's contrast ratio of two opaque colours: 4.5 is the least for text of normal size.
    static double contrast(const QColor& a, const QColor& b)
    {
        auto luminance = [](const QColor& color) {
            // Undoes the sRGB curve of a channel in the range 0 to 1: a straight line near black,
            // a power curve above it. 0 stays 0 and 1 stays 1.
            auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
            // The weights add up to 1, so white has luminance 1 and black 0.
            return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
        };
        const double lighter = std::max(luminance(a), luminance(b));
        const double darker = std::min(luminance(a), luminance(b));
        // Sorting the two luminances first makes the order of the arguments irrelevant and keeps
        // the ratio at 1 or more. White against black gives 1.05 / 0.05 = 21.
        return (lighter + 0.05) / (darker + 0.05);
    }

    // Flattens a translucent colour onto an opaque one, because contrast() takes no account of
    // alpha. Black at 0.15 over white gives 0 * 0.15 + 1 * 0.85 = 0.85 in each channel.
    static QColor over(const QColor& color, double alpha, const QColor& below)
    {
        return QColor::fromRgbF(color.redF() * alpha + below.redF() * (1 - alpha), color.greenF() * alpha + below.greenF() * (1 - alpha),
                                color.blueF() * alpha + below.blueF() * (1 - alpha));
    }

private slots:
    // Registration comes before the engine loads its first widget, so that the widgets' QML can
    // find the application's types.
    void initTestCase()
    {
        QuorviaApp::registerTypes();
        _engine = std::make_unique<QQmlEngine>();
    }

    // Qt Test calls this after every row, failed ones included. aShownCardFollowsTheThemeMode
    // depends on it: its first switch to dark counts as a change only when the theme starts out
    // light.
    void cleanup() { AppTheme::instance().setDark(false); }

    void widgetsDrawTheThemesShapes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("cardColor");
        QTest::newRow("light") << false << QColor(Qt::white);
        QTest::newRow("dark") << true << QColor("#2b2930");
    }

    void widgetsDrawTheThemesShapes()
    {
        QFETCH(bool, dark);
        QFETCH(QColor, cardColor);
        // The mode is set before the widgets exist, so this test covers the values they start
        // with. Following a later change is tested separately.
        AppTheme::instance().setDark(dark);

        auto card = create("Card");
        QVERIFY(card);
        QCOMPARE(background(card.get())->property("radius").toReal(), 12.0);
        QCOMPARE(background(card.get())->property("color").value<QColor>(), cardColor);
        QCOMPARE(card->property("tint").value<QColor>(), cardColor);

        auto button = create("RaisedButton");
        QVERIFY(button);
        QCOMPARE(background(button.get())->property("radius").toReal(), 8.0);
        // The button's expected colour does not depend on the row: it is the same red in both
        // themes, unlike the card's.
        QCOMPARE(background(button.get())->property("color").value<QColor>(), QColor("#E53935"));
        QCOMPARE(button->property("leftPadding").toReal(), 24.0);
        QCOMPARE(button->property("rightPadding").toReal(), 24.0);
        // The inset is the gap between the control's edge and its painted background. Taking it
        // off leaves the padding as seen inside the shape: a padding of 18 with an inset of 6
        // would give 12.
        const qreal vertical = button->property("topPadding").toReal() - button->property("topInset").toReal();
        QCOMPARE(vertical, 12.0);
        QCOMPARE(button->property("contentItem").value<QQuickItem*>()->property("color").value<QColor>(), QColor(Qt::white));
    }

    // A badge's text in its colour on its own 15 % tint over the app bar of each theme.
    void badgesReadOnTheAppBar_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dark");
        // Six names in two themes give twelve rows. addRow formats its tag like printf, so a
        // failure names both, as in "teal, dark".
        for (const char* name : {"green", "orange", "blue", "red", "deeppurple", "teal"}) {
            QTest::addRow("%s, light", name) << QString(name) << false;
            QTest::addRow("%s, dark", name) << QString(name) << true;
        }
    }

    void badgesReadOnTheAppBar()
    {
        QFETCH(QString, name);
        QFETCH(bool, dark);
        const QColor bar = dark ? QColor("#2b2930") : QColor(Qt::white);
        const QColor tint = AppTheme::badgeColorOf(name, dark);
        // The text has the full colour while its backdrop is the same colour at 15 %. On the white
        // bar a channel of 0.4 becomes 0.4 * 0.15 + 0.85 = 0.91, and the text is measured against
        // that, not against the bar itself.
        const double ratio = contrast(tint, over(tint, 0.15, bar));
        QVERIFY2(ratio >= 4.5, qPrintable(QString("%1 reads at %2:1").arg(tint.name()).arg(ratio)));
        // A hex colour in place of a name comes back unchanged in both themes.
        QCOMPARE(AppTheme::badgeColorOf("#123456", dark), QColor("#123456"));
    }

    // Each snack bar keeps the colour its kind names (green, red, orange or the neutral grey),
    // its text reads on it, and it stands out from the window behind it.
    void noticesReadInBothThemes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("hue");
        // Pairs each kind with the hue family it must land in. "#2E7D32" is a green, yet grey is
        // expected: a notice kind is matched as a name and not parsed as a colour, unlike a
        // badge's. An empty kind is grey too.
        const QList<std::pair<const char*, const char*>> kinds{
            {"green", "green"},     {"success", "green"}, {"red", "red"},     {"error", "red"},
            {"failure", "red"},     {"orange", "orange"}, {"warning", "orange"}, {"neutral", "grey"},
            {"#2E7D32", "grey"},    {"", "grey"}};
        for (const auto& [kind, hue] : kinds) {
            QTest::addRow("%s, light", kind) << QString(kind) << false << QString(hue);
            QTest::addRow("%s, dark", kind) << QString(kind) << true << QString(hue);
        }
    }

    void noticesReadInBothThemes()
    {
        QFETCH(QString, kind);
        QFETCH(bool, dark);
        QFETCH(QString, hue);
        const AppTheme::ColorPair colors = AppTheme::noticeColorsOf(kind, dark);
        const double ratio = contrast(colors.text, colors.background);
        QVERIFY2(ratio >= 4.5, qPrintable(QString("%1 on %2 reads at %3:1").arg(colors.text.name(), colors.background.name()).arg(ratio)));
        // Material's window colour of the theme; 3:1 is the least for a shape against its surround.
        const QColor window = dark ? QColor("#303030") : QColor("#fafafa");
        // Orange is let off the 3:1 bound against the window, but its text still has to reach 4.5
        // above.
        QVERIFY2(contrast(colors.background, window) >= 3.0 || hue == "orange",
                 qPrintable(colors.background.name()));
        // hslHue() is in degrees, with pure green at 120, and is -1 for a colour without hue, so a
        // plain grey fails the green and orange ranges. Grey is judged by saturation instead:
        // below 16 of 255, about 6 %.
        const int h = colors.background.hslHue();
        if (hue == "green")
            QVERIFY2(h >= 90 && h <= 150, qPrintable(QString::number(h)));
        else if (hue == "red")
            QCOMPARE(colors.background, AppTheme::errorColorOf(dark));
        else if (hue == "orange")
            QVERIFY2(h >= 25 && h <= 45, qPrintable(QString::number(h)));
        else
            QVERIFY2(colors.background.hslSaturation() < 16, qPrintable(colors.background.name()));
        QVERIFY(AppTheme::errorColorOf(dark) != QColor(Qt::red));
    }

    // The account group's filled pill: its text on its colour.
    void pillsRead_data()
    {
        // There is no dark column because pillColorsOf takes just the name: one pair serves both
        // themes. The "unknown" row asks for a readable pair there as well.
        QTest::addColumn<QString>("name");
        for (const char* name : {"blue", "purple", "amber", "grey", "green", "orange", "red", "blueGrey", "unknown"})
            QTest::newRow(name) << QString(name);
    }

    void pillsRead()
    {
        QFETCH(QString, name);
        const AppTheme::ColorPair colors = AppTheme::pillColorsOf(name);
        const double ratio = contrast(colors.text, colors.background);
        QVERIFY2(ratio >= 4.5, qPrintable(QString("%1 on %2 reads at %3:1").arg(colors.text.name(), colors.background.name()).arg(ratio)));
    }

    // The window's snack bar draws the theme's colours for the kind it is given, and follows a
    // change of the theme mode while it is shown: a failure is never drawn on pure red.
    void theSnackBarDrawsTheThemesNoticeColours_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("dark");
        for (const char* kind : {"red", "neutral", "orange"}) {
            QTest::addRow("%s, light", kind) << QString(kind) << false;
            QTest::addRow("%s, dark", kind) << QString(kind) << true;
        }
    }

    void theSnackBarDrawsTheThemesNoticeColours()
    {
        QFETCH(QString, kind);
        QFETCH(bool, dark);
        QQmlComponent component(_engine.get());
        // The URL gives the inline QML a base inside the widgets folder, so SnackBar is found
        // there as a neighbour without an import.
        component.setData("import QtQuick\nItem { width: 800; height: 600; SnackBar { objectName: \"bar\" } }",
                          QUrl("qrc:/quorvia/widgets/AppThemeProbe.qml"));
        std::unique_ptr<QObject> host(component.create());
        QVERIFY2(host, qPrintable(component.errorString()));
        QQuickWindow window; // a popup opens in a window only
        // This sets the visual parent only. The host still belongs to its unique_ptr, and the
        // window, declared later, is destroyed first.
        qobject_cast<QQuickItem*>(host.get())->setParentItem(window.contentItem());
        QObject* bar = host->findChild<QObject*>("bar");
        QVERIFY(bar);
        // The bar is shown in the opposite mode and switched afterwards, so colours copied once at
        // show time would fail the comparisons below.
        AppTheme::instance().setDark(!dark);
        // Untyped QML parameters appear as QVariant in the meta-object, so each argument is
        // wrapped in one and the unused ones are passed as empty variants.
        QMetaObject::invokeMethod(bar, "show", Q_ARG(QVariant, QString("Update failed")), Q_ARG(QVariant, kind),
                                  Q_ARG(QVariant, 0), Q_ARG(QVariant, QVariant()), Q_ARG(QVariant, QVariant()), Q_ARG(QVariant, QVariant()));
        AppTheme::instance().setDark(dark);
        const AppTheme::ColorPair colors = AppTheme::noticeColorsOf(kind, dark);
        QCOMPARE(bar->property("tint").value<QColor>(), colors.background);
        // The message is found by its objectName, so renaming it in the QML breaks this test.
        auto* text = bar->findChild<QQuickItem*>("snackBarMessage");
        QVERIFY(text);
        QCOMPARE(text->property("color").value<QColor>(), colors.text);
        QMetaObject::invokeMethod(bar, "close");
    }

    // The setup verdict's panel: its heading and its text in the theme's foreground.
    void statusPanelsReadInBothThemes_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("dark");
        QTest::newRow("ready, light") << true << false;
        QTest::newRow("issues, light") << false << false;
        QTest::newRow("ready, dark") << true << true;
        QTest::newRow("issues, dark") << false << true;
    }

    void statusPanelsReadInBothThemes()
    {
        QFETCH(bool, ok);
        QFETCH(bool, dark);
        const QColor tint = AppTheme::statusTintOf(ok, dark);
        const QColor foreground = dark ? QColor(Qt::white) : QColor("#212121");
        QVERIFY2(contrast(AppTheme::statusAccentOf(ok, dark), tint) >= 4.5, "heading");
        QVERIFY2(contrast(foreground, tint) >= 4.5, "text");
        // The two verdicts must also differ in tint, or the panel's colour would not tell them
        // apart.
        QVERIFY(AppTheme::statusTintOf(ok, dark) != AppTheme::statusTintOf(!ok, dark));
    }

    // A card already on screen follows a change of the theme mode.
    void aShownCardFollowsTheThemeMode()
    {
        auto card = create("Card");
        QVERIFY(card);
        // The spy is connected before the first switch, so it counts each notification from here
        // on.
        QSignalSpy changed(&AppTheme::instance(), &AppTheme::changed);
        AppTheme::instance().setDark(true);
        QCOMPARE(background(card.get())->property("color").value<QColor>(), AppTheme::darkShapes().cardColor);
        AppTheme::instance().setDark(true); // no change, no notification
        AppTheme::instance().setDark(false);
        QCOMPARE(background(card.get())->property("color").value<QColor>(), QColor(Qt::white));
        // Three calls but two changes: light to dark, dark to dark without a signal, then dark to
        // light.
        QCOMPARE(changed.size(), 2);
    }
};

QV_REGISTER_TEST(AppThemeTest)
#include "AppThemeTest.moc"
