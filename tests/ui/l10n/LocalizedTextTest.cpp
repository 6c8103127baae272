/*
 * Shows that a view's text follows the localisation object found in its QML context. A tiny QML
 * object binds a label to a Chinese and English pair, and the test then changes the context
 * property while the object lives. The binding has to update by itself, and English is the
 * fallback when no localisation is there.
 */
#include "providers/QmlStateObjects.h"
#include "ui/l10n/AppLocalizations.h"
#include "ui/l10n/AppLocalizationsDelegate.h"
#include "ui/l10n/LocalizedText.h"
#include "support/TestRegistry.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTest>

// Views pick the Chinese or English text of a pair by their context's localisation.
class LocalizedTextTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QObject> create(QQmlEngine& engine, QQmlContext* context)
    {
        QQmlComponent component(&engine);
        component.setData("import QtQml\nimport Quorvia.State 1.0\nQtObject {\n"
                          "  property string label: LocalizedText.pick(appLocalizations, \"Connect\", \"连接\")\n}",
                          QUrl("view.qml"));
        std::unique_ptr<QObject> object(component.create(context));
        // Stops the whole run with the QML error, because the test macros return without a value
        // and cannot be used in a function that returns one.
        if (!object)
            qFatal("QML error: %s", qPrintable(component.errorString()));
        return object;
    }

private slots:
    void initTestCase()
    {
        // The QML text imports this name, so it has to be registered before the first component is
        // created.
        QmlStateObjects::expose<LocalizedText>("LocalizedText", [] { return &LocalizedText::instance(); });
    }

    void theViewFollowsItsContextsLocalisation()
    {
        // Both localisations are declared before the engine and so outlive it. The context holds
        // only plain pointers to them.
        const auto chinese = lookupAppLocalizations("zh");
        const auto english = lookupAppLocalizations("en");
        QQmlEngine engine;
        engine.rootContext()->setContextProperty(AppLocalizations::contextProperty, chinese.get());
        auto view = create(engine, engine.rootContext());
        QCOMPARE(view->property("label"), QVariant("连接"));
        QCOMPARE(AppLocalizations::of(view.get()), chinese.get());

        // The same view is kept. Setting the property again must re-evaluate the binding without
        // creating the object anew.
        engine.rootContext()->setContextProperty(AppLocalizations::contextProperty, english.get());
        QCOMPARE(view->property("label"), QVariant("Connect"));

        // A null object stands for a localisation that has gone away. The label stays English and
        // the lookup returns null.
        engine.rootContext()->setContextProperty(AppLocalizations::contextProperty, QVariant::fromValue<QObject*>(nullptr));
        QCOMPARE(view->property("label"), QVariant("Connect"));
        QCOMPARE(AppLocalizations::of(view.get()), nullptr);
    }

    void withoutAContextThereIsNoLocalisation()
    {
        // An object made in C++ belongs to no QML context, so there is nothing to look the
        // localisation up in.
        QObject plain;
        QCOMPARE(AppLocalizations::of(&plain), nullptr);
        QCOMPARE(AppLocalizations::pick(nullptr, "Connect", "连接"), QString("Connect"));
    }
};

QV_REGISTER_TEST(LocalizedTextTest)
#include "LocalizedTextTest.moc"
