/*
 * Drives the shared QML controls one at a time on the live window, with simulated mouse input,
 * property writes and calls of their QML functions. make() compiles a short QML snippet, places
 * the resulting item above the frame's content and returns it; the tests then reach the inner
 * parts by object name and read their properties. One item exists at a time, owned by the test
 * object and deleted after each test, so pointers into it must not be kept longer. Changes that
 * are animated are polled for, while those expected at once are compared directly.
 */
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "support/ConsoleCapture.h"
#include "support/LoopWaits.h"
#include "support/TestRegistry.h"
#include "ui/QmlViewFixture.h"
#include "ui/shell/MainScreenDrawer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QQmlComponent>
#include <QQuickItem>
#include <QTest>

// The shared button and text field under the pointer: inactive buttons ignore taps and do not
// shrink, a press dragged off springs back, one click runs the action once, and a field's
// error outline lasts as long as its error; the logo is the bundle's image or the view's stand-in.
class SharedControlsViewTest : public QObject
{
    Q_OBJECT

    QmlViewFixture _views;
    // Owns the item under test. The window's content item is only its visual parent and does not
    // delete it.
    std::unique_ptr<QObject> _item;

    // Returns the snippet's root item, or nullptr if there is no window or the root is not a
    // QQuickItem; a compile error is written to the console. The previous item is deleted on the
    // way, so its pointers become invalid.
    QQuickItem* make(const QByteArray& qml)
    {
        // The fixture hands out the window only once it is exposed, which the mouse events and
        // animations below depend on.
        QQuickWindow* window = _views.window();
        if (!window)
            return nullptr;
        QQmlComponent component(&_views.app->engine());
        component.setData("import QtQuick\nimport QtQuick.Controls.Material\n" + qml, QUrl("qrc:/quorvia/widgets/SharedControlsProbe.qml"));
        _item.reset(component.create(_views.app->engine().rootContext()));
        auto* item = qobject_cast<QQuickItem*>(_item.get());
        if (!item) {
            qWarning() << component.errorString();
            return nullptr;
        }
        // Without a visual parent the item would belong to no window: it would not be drawn and
        // button->window() would be null.
        item->setParentItem(window->contentItem());
        item->setPosition({40, 40});
        // Raises the item over its siblings, so that a press at its centre reaches it and not the
        // view underneath.
        item->setZ(10);
        return item;
    }

    // QTest takes window coordinates, so the centre is mapped to the scene. An unscaled button of
    // 100 by 40 placed at (40, 40) gives (90, 60).
    static QPoint centreOf(QQuickItem* item)
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    // The bar's show() with a red notice of 4 s and nothing else.
    static bool showNotice(QObject* bar, const QString& text)
    {
        // The function is called through the meta-object with six QVariant arguments, and their
        // number must match its parameters. The result says only that the call was made: an empty
        // text also returns true, though no bar appears.
        return QMetaObject::invokeMethod(bar, "show", Q_ARG(QVariant, text), Q_ARG(QVariant, "red"), Q_ARG(QVariant, 4000),
                                         Q_ARG(QVariant, QVariant()), Q_ARG(QVariant, QVariant()), Q_ARG(QVariant, QVariant()));
    }

    // The press shrinks the inner face, so its scale is read and not the button's own. The button
    // must be one that contains this child.
    static double scaleOf(QQuickItem* button) { return button->findChild<QQuickItem*>("customButtonFace")->scale(); }

private slots:
    void initTestCase() { _views.install(); }
    void cleanupTestCase() { _views.tearDown(); }
    // Deletes the item after every row, so the next test starts without it and none is left when
    // the window goes.
    void cleanup() { _item.reset(); }

    void anInactiveButtonIgnoresTapsAndDoesNotShrink_data()
    {
        // Two different reasons for being inactive: the first button has no action, the second has
        // one but is loading.
        QTest::addColumn<QByteArray>("qml");
        QTest::newRow("no action") << QByteArray("CustomButton { property int taps: 0; text: \"Sign in\" }");
        QTest::newRow("loading") << QByteArray(
            "CustomButton { property int taps: 0; text: \"Sign in\"; icon: \"login\"; isLoading: true; action: () => taps++ }");
    }

    void anInactiveButtonIgnoresTapsAndDoesNotShrink()
    {
        QFETCH(QByteArray, qml);
        ConsoleCapture console(false);
        QQuickItem* button = make(qml);
        QVERIFY(button);
        QVERIFY(!button->property("active").toBool());
        QTest::mousePress(button->window(), Qt::LeftButton, {}, centreOf(button));
        // The press animation starts at once when it starts at all.
        QVERIFY(!button->findChild<QObject*>("customButtonPressAnimation")->property("running").toBool());
        // Read while the mouse is still down, since after the release a shrunken button would be
        // on its way back to 1.0.
        QCOMPARE(scaleOf(button), 1.0);
        QTest::mouseRelease(button->window(), Qt::LeftButton, {}, centreOf(button));
        QCOMPARE(button->property("taps").toInt(), 0);
        // Half opacity and no shadow.
        const QColor label = button->property("labelColor").value<QColor>();
        // The tolerance allows for rounding in the colour: 0.5 kept in 8 bits is 128/255, about
        // 0.502.
        QVERIFY(qAbs(label.alphaF() - 0.5) < 0.01);
        QVERIFY(!button->findChild<QQuickItem*>("customButtonShadow")->isVisible());
        // The spinner takes the label's place while loading, so exactly one of the two shows in
        // each row. The icon is hidden in both: the first button names none, and the second hides
        // its own while it loads.
        const bool loading = button->property("isLoading").toBool();
        QCOMPARE(button->findChild<QQuickItem*>("customButtonSpinner")->isVisible(), loading);
        QCOMPARE(button->findChild<QQuickItem*>("customButtonLabel")->isVisible(), !loading);
        QCOMPARE(button->findChild<QQuickItem*>("customButtonIcon")->isVisible(), false);
    }

    void oneClickRunsTheActionOnceAndSpringsBack()
    {
        ConsoleCapture console(false);
        QQuickItem* button = make("CustomButton { property int taps: 0; text: \"Go\"; action: () => taps++ }");
        QVERIFY(button);
        QTest::mousePress(button->window(), Qt::LeftButton, {}, centreOf(button));
        // The shrink is animated, so the scale is polled until it reaches its pressed value.
        QTRY_COMPARE(scaleOf(button), 0.95);
        QTest::mouseRelease(button->window(), Qt::LeftButton, {}, centreOf(button));
        // Compared without waiting, as the action has to run within the release itself. A second
        // run would make this 2.
        QCOMPARE(button->property("taps").toInt(), 1);
        QTRY_COMPARE(scaleOf(button), 1.0);
        // The loading state ends: icon and label are back.
        button->setProperty("isLoading", true);
        // No events are processed between the two writes, so the checks below rely on the bindings
        // alone bringing the parts back.
        button->setProperty("isLoading", false);
        QVERIFY(button->findChild<QQuickItem*>("customButtonLabel")->isVisible());
        QVERIFY(button->findChild<QQuickItem*>("customButtonShadow")->isVisible());
    }

    void aPressDraggedOffSpringsBackWithoutATap()
    {
        ConsoleCapture console(false);
        QQuickItem* button = make("CustomButton { property int taps: 0; text: \"Go\"; action: () => taps++ }");
        QVERIFY(button);
        QWindow* window = button->window();
        QTest::mousePress(window, Qt::LeftButton, {}, centreOf(button));
        // Waits for the full shrink first; otherwise the 1.0 checked later could be the scale from
        // before the press.
        QTRY_COMPARE(scaleOf(button), 0.95);
        // 60 pixels beyond the lower right corner on both axes, well outside the button.
        const QPoint outside = button->mapToScene(QPointF(button->width() + 60, button->height() + 60)).toPoint();
        // The move must precede the release, so that the button sees the pointer leave while it is
        // still pressed.
        QTest::mouseMove(window, outside);
        QTest::mouseRelease(window, Qt::LeftButton, {}, outside);
        QTRY_COMPARE(scaleOf(button), 1.0);
        QCOMPARE(button->property("taps").toInt(), 0);
    }

    void anOutlinedButtonTakesItsColoursAndWidthRules()
    {
        ConsoleCapture console(false);
        QQuickItem* button = make("CustomButton { text: \"Remove\"; isOutlined: true; textColor: \"red\"; borderColor: \"red\"; action: () => {} }");
        QVERIFY(button);
        QCOMPARE(button->property("labelColor").value<QColor>(), QColor("red"));
        QCOMPARE(button->property("outlineColor").value<QColor>(), QColor("red"));
        // An alpha of 0 means no fill, so only the outline and the label are drawn.
        QCOMPARE(button->property("fillColor").value<QColor>().alpha(), 0);
        QVERIFY(!button->findChild<QQuickItem*>("customButtonShadow")->isVisible());
        QCOMPARE(button->width(), button->implicitWidth()); // as wide as its content plus the inset
        // An infinite width asks for the parent's full width, here that of the window's content
        // item.
        button->setProperty("buttonWidth", qInf());
        QCOMPARE(button->width(), button->parentItem()->width());
    }

    // An outlined name draws its path and no glyph; a filled one is the font's glyph.
    void everyOutlinedIconOfTheDrawerHasItsPath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("outlined");
        // Names are taken from the drawer's own entries, so a new entry is covered without a
        // change here. Each entry gives two rows, its outlined icon and its filled one; the
        // callback just picks the English text.
        for (const QVariant& item : MainScreenDrawer::items(-1, [](const QString& english, const QString&) { return english; })) {
            const QString outlined = item.toMap().value("icon").toString();
            const QString filled = item.toMap().value("selectedIcon").toString();
            QTest::newRow(qPrintable(outlined)) << outlined << true;
            QTest::newRow(qPrintable(filled)) << filled << false;
        }
    }

    void everyOutlinedIconOfTheDrawerHasItsPath()
    {
        QFETCH(QString, name);
        QFETCH(bool, outlined);
        ConsoleCapture console(false);
        QQuickItem* icon = make("MaterialIcon { size: 24; name: \"" + name.toUtf8() + "\" }");
        QVERIFY(icon);
        // Path and text exclude each other: an outlined icon has a path and empty text, a filled
        // one has no path and its name as the text.
        QCOMPARE(!icon->property("outlinePath").toString().isEmpty(), outlined);
        QCOMPARE(icon->property("text").toString(), outlined ? QString() : name);
        const QQuickItem* canvas = icon->findChild<QQuickItem*>("outlinedIconCanvas");
        // A filled icon may have no canvas at all, so a missing one counts as not visible.
        QCOMPARE(canvas && canvas->isVisible(), outlined);
    }

    void theErrorOutlineLastsAsLongAsTheError()
    {
        ConsoleCapture console(false);
        QQuickItem* field = make("CustomTextField { width: 300; label: \"Email\"; prefixIcon: \"email\"; "
                                 "validator: (text) => text.length < 3 ? \"Too short\" : \"\" }");
        QVERIFY(field);
        auto* outline = field->findChild<QQuickItem*>("customTextFieldOutline");
        // Reads the colour afresh at each call, because a QColor taken once would not follow the
        // outline.
        const auto outlineColour = [outline] {
            return outline->property("border").value<QObject*>()->property("color").value<QColor>();
        };
        // Has to be read before the first validation, as it is the colour the outline must return
        // to.
        const QColor rest = outlineColour();
        const QColor error = field->property("errorColor").value<QColor>();
        // The validator wants at least 3 characters: "ab" has 2 and yields "Too short", while
        // "abcd" below has 4 and yields an empty string, which means no error.
        field->setProperty("text", "ab");
        QVariant valid;
        QVERIFY(QMetaObject::invokeMethod(field, "validate", Q_RETURN_ARG(QVariant, valid)));
        QVERIFY(!valid.toBool());
        QCOMPARE(outlineColour(), error);
        QVERIFY(field->findChild<QQuickItem*>("customTextFieldError")->isVisible());
        field->setProperty("text", "abcd");
        QVERIFY(QMetaObject::invokeMethod(field, "validate", Q_RETURN_ARG(QVariant, valid)));
        QVERIFY(valid.toBool());
        QCOMPARE(outlineColour(), rest);
        QVERIFY(!field->findChild<QQuickItem*>("customTextFieldError")->isVisible());
    }

    void aPasswordFieldEchoesAsAPassword()
    {
        ConsoleCapture console(false);
        QQuickItem* field = make("CustomTextField { width: 300; hint: \"Password\"; prefixIcon: \"lock\"; obscureText: true }");
        QVERIFY(field);
        auto* input = field->findChild<QQuickItem*>("customTextFieldInput");
        QCOMPARE(input->property("echoMode").toInt(), 2); // TextInput.Password
        QVERIFY(!field->findChild<QQuickItem*>("customTextFieldLabel")->isVisible()); // no label given
    }

    // A notice whose text is cleared hides with it (no empty bar stays), and an empty notice
    // never shows.
    void aNoticeGoesWithItsText()
    {
        ConsoleCapture console(false);
        // make() returns the root item, so the bar sits inside a plain Item and is looked up by
        // its object name.
        QQuickItem* host = make("Item { width: 600; height: 400; SnackBar { objectName: \"probeBar\" } }");
        QVERIFY(host);
        QObject* bar = host->findChild<QObject*>("probeBar");
        QVERIFY(bar);
        const auto show = [bar](const QString& text) { return showNotice(bar, text); };
        QVERIFY(show("Login failed"));
        QTRY_VERIFY(bar->property("opened").toBool());
        // Clears the text directly, without calling close(), to show that the bar hides by itself.
        bar->setProperty("message", QString());
        QTRY_VERIFY(!bar->property("visible").toBool());
        QVERIFY(show(QString()));
        // An opening could be delayed, so posted events run before the bar is checked to be still
        // hidden.
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY(!bar->property("visible").toBool());
    }

    // A notice quoting a whole error page keeps to a few lines of the window, and an empty
    // notice leaves the one being read.
    void aNoticeIsBoundedAndAnEmptyOneLeavesItStanding()
    {
        ConsoleCapture console(false);
        QQuickItem* host = make("Item { width: 800; height: 600; SnackBar { objectName: \"probeBar\" } }");
        QVERIFY(host);
        auto* bar = host->findChild<QObject*>("probeBar");
        QVERIFY(bar);
        const auto show = [bar](const QString& text) { return showNotice(bar, text); };
        // "Bad gateway " has 12 characters, so 256 repeats make 3072, far more than the allowed
        // lines can hold.
        const QString page = "Failed to validate voucher: <html><body>" + QString("Bad gateway ").repeated(256) + "</body></html>";
        QVERIFY(show(page));
        QTRY_VERIFY(bar->property("opened").toBool());
        auto* text = bar->findChild<QQuickItem*>("snackBarMessage");
        QVERIFY(text);
        // The line count is known only once the text has been laid out, so it is waited for before
        // it is compared.
        QTRY_VERIFY(text->property("lineCount").toInt() > 0);
        // The text must use up its line limit and also be cut, which together show that the limit,
        // not the text's length, ended it.
        QCOMPARE(text->property("lineCount").toInt(), bar->property("maximumLines").toInt());
        QVERIFY(text->property("truncated").toBool());
        // A quarter of the host's 600 is 150, the height the bar must stay under.
        QVERIFY2(bar->property("height").toDouble() < host->height() / 4,
                 qPrintable(QString::number(bar->property("height").toDouble())));

        QVERIFY(show(QString()));
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY(bar->property("opened").toBool());
        QCOMPARE(bar->property("message").toString(), page);
        // The timer must still run, or the notice left standing would never close by itself. The
        // notice lasts 4 s, so this check has to come within that time.
        QCOMPARE(bar->findChild<QObject*>("snackBarTimer")->property("running").toBool(), true);
    }

    // The bundle's logo is a PNG under a ".jpeg" name, as the build renders it.
    void theLogoIsTheBundlesImageElseTheStandIn_data()
    {
        QTest::addColumn<bool>("inBundle");
        QTest::newRow("in the bundle") << true;
        QTest::newRow("missing") << false;
    }

    void theLogoIsTheBundlesImageElseTheStandIn()
    {
        QFETCH(bool, inBundle);
        const QString logo = QDir(PlatformContext::current().paths->assetsDir()).filePath(QuorviaAppState::logoAsset);
        // Both rows start without the file, whatever an earlier run left. The result is ignored
        // because the file is often not there.
        QFile::remove(logo);
        if (inBundle) {
            QVERIFY(QDir().mkpath(QFileInfo(logo).path()));
            QImage image(64, 64, QImage::Format_ARGB32);
            image.fill(Qt::red);
            // The format is given explicitly, since by the file's suffix QImage would write a
            // JPEG.
            QVERIFY(image.save(logo, "PNG"));
        }
        QmlViewFixture::warnings().clear();
        QQuickItem* item = make("AppLogo { width: 40; height: 40; Rectangle { objectName: \"standIn\"; anchors.fill: parent } }");
        QVERIFY(item);
        auto* image = item->findChild<QQuickItem*>("appLogoImage");
        auto* standIn = item->findChild<QQuickItem*>("standIn");
        QVERIFY(image && standIn);
        QCOMPARE(image->isVisible(), inBundle);
        QCOMPARE(standIn->isVisible(), !inBundle);
        // Removes the image again, so that later tests do not find a logo in the shared assets
        // folder.
        QFile::remove(logo);
        // A missing image is no warning: the stand-in is the drawing for that case.
        QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n')));
    }
};

QV_REGISTER_TEST(SharedControlsViewTest)
#include "SharedControlsViewTest.moc"
