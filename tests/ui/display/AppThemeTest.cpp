#include "ui/display/AppTheme.h"

#include "support/TestRegistry.h"
#include "ui/shell/QuorviaApp.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <memory>

// The card and raised-button shapes of both themes, as the views' own Card and RaisedButton
// draw them: a shape set in the theme but not read by the widget would pass a C++-only check.
class AppThemeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QQmlEngine> _engine;

    std::unique_ptr<QQuickItem> create(const QString& widget)
    {
        QQmlComponent component(_engine.get(), QUrl("qrc:/quorvia/widgets/" + widget + ".qml"));
        if (!component.isReady())
            qWarning() << component.errorString();
        return std::unique_ptr<QQuickItem>(qobject_cast<QQuickItem*>(component.create()));
    }

    static QQuickItem* background(QQuickItem* control)
    {
        return control->property("background").value<QQuickItem*>();
    }

private slots:
    void initTestCase()
    {
        QuorviaApp::registerTypes();
        _engine = std::make_unique<QQmlEngine>();
    }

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
        AppTheme::instance().setDark(dark);

        auto card = create("Card");
        QVERIFY(card);
        QCOMPARE(background(card.get())->property("radius").toReal(), 12.0);
        QCOMPARE(background(card.get())->property("color").value<QColor>(), cardColor);
        QCOMPARE(card->property("tint").value<QColor>(), cardColor);

        auto button = create("RaisedButton");
        QVERIFY(button);
        QCOMPARE(background(button.get())->property("radius").toReal(), 8.0);
        QCOMPARE(background(button.get())->property("color").value<QColor>(), QColor("#E53935"));
        QCOMPARE(button->property("leftPadding").toReal(), 24.0);
        QCOMPARE(button->property("rightPadding").toReal(), 24.0);
        const qreal vertical = button->property("topPadding").toReal() - button->property("topInset").toReal();
        QCOMPARE(vertical, 12.0);
        QCOMPARE(button->property("contentItem").value<QQuickItem*>()->property("color").value<QColor>(), QColor(Qt::white));
    }

    // A card already on screen follows a change of the theme mode.
    void aShownCardFollowsTheThemeMode()
    {
        auto card = create("Card");
        QVERIFY(card);
        QSignalSpy changed(&AppTheme::instance(), &AppTheme::changed);
        AppTheme::instance().setDark(true);
        QCOMPARE(background(card.get())->property("color").value<QColor>(), AppTheme::darkShapes().cardColor);
        AppTheme::instance().setDark(true); // no change, no notification
        AppTheme::instance().setDark(false);
        QCOMPARE(background(card.get())->property("color").value<QColor>(), QColor(Qt::white));
        QCOMPARE(changed.size(), 2);
    }
};

QV_REGISTER_TEST(AppThemeTest)
#include "AppThemeTest.moc"
