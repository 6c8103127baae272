/*
 * Opens the routing mode and DNS dialogs from the real settings view and measures where the parts
 * of each option are drawn. Each row of the table sets the language and the window width, creates
 * the tab, calls the opener on its controller by name and waits until the dialog is fully open.
 * The rectangles are then compared in scene coordinates. The window is shared by the rows, so each
 * one closes its dialog, waits until it is gone and restores the window's size.
 */
#include "providers/LanguageProvider.h"
#include "support/ConsoleCapture.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/QmlViewFixture.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

// The settings tab's radio dialogs as drawn: each option is its radio at the start, then its
// title over its subtitle, none overlapping another, in both languages and at any dialog width.
class SettingsDialogsViewTest : public QObject
{
    Q_OBJECT

    QmlViewFixture _views;

    // Walks the item tree level by level from the root, which is itself a candidate, and keeps the
    // visible items whose object name starts with the prefix. The prefix "option_" finds the rows
    // but not their parts, such as "optionRadio", which have no underscore.
    static QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& prefix)
    {
        QList<QQuickItem*> found;
        QList<QQuickItem*> pending = {root};
        while (!pending.isEmpty()) {
            QQuickItem* next = pending.takeFirst();
            if (next->objectName().startsWith(prefix) && next->isVisible())
                found.append(next);
            // Children are searched whether or not their parent matched, so a part is found
            // however deep the layout nests it.
            pending.append(next->childItems());
        }
        return found;
    }

    // Items with different parents have different local coordinates; only in the scene's can their
    // edges be compared.
    static QRectF sceneRect(QQuickItem* item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    // The first match, or null when there is none, since value(0) of an empty list of pointers
    // gives a null pointer.
    static QQuickItem* child(QQuickItem* option, const char* name) { return itemsNamed(option, name).value(0); }

private slots:
    void initTestCase() { _views.install(); }
    void cleanupTestCase() { _views.tearDown(); }
    void init() { QmlViewFixture::warnings().clear(); }

    void eachOptionIsRadioTitleAndSubtitleApart_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("opener");
        QTest::addColumn<int>("options");
        QTest::addColumn<int>("windowWidth");
        for (const char* locale : {"en", "zh"}) {
            QTest::addRow("routing, %s", locale) << locale << "showRoutingModeDialog" << 2 << 1200;
            QTest::addRow("DNS, %s", locale) << locale << "showDnsDialog" << 6 << 1200;
        }
        // A narrow window squeezes the dialog: the subtitles wrap, still beside the radio.
        QTest::addRow("routing, narrow") << "en" << "showRoutingModeDialog" << 2 << 360;
    }

    void eachOptionIsRadioTitleAndSubtitleApart()
    {
        QFETCH(QString, locale);
        QFETCH(QString, opener);
        QFETCH(int, options);
        QFETCH(int, windowWidth);
        ConsoleCapture console(false);
        runTask(_views.state->languageProvider()->setLocale(locale));
        QQuickWindow* window = _views.window();
        QVERIFY(window);
        // Kept for the end of the test: the window stays for the next row, and a narrow one would
        // change its layout.
        const QSize before = window->size();
        window->resize(windowWidth, 800);
        std::unique_ptr<QObject> tab = _views.create(":/quorvia/settings/SettingsFragment.qml", {});
        QVERIFY(tab);
        QMetaObject::invokeMethod(tab->findChild<QObject*>("settingsController"), opener.toLatin1());
        QObject* dialog = nullptr;
        // The assignment is repeated at each poll until the dialog exists and reports itself
        // opened, which a popup does only after its opening transition. Measuring earlier could
        // catch it still moving or scaled.
        QTRY_VERIFY((dialog = window->findChild<QObject*>("SettingsRadioDialog")) && dialog->property("opened").toBool());
        auto* frame = dialog->property("contentItem").value<QQuickItem*>();
        QVERIFY(frame);
        const QRectF content = sceneRect(frame);
        const QList<QQuickItem*> rows = itemsNamed(frame, "option_");
        // Guards the loop below, which would pass without a single check if no row were found.
        QCOMPARE(rows.size(), options);
        for (QQuickItem* row : rows) {
            QQuickItem* radio = child(row, "optionRadio");
            QQuickItem* title = child(row, "optionTitle");
            QVERIFY(radio && title);
            const QRectF radioRect = sceneRect(radio);
            const QRectF titleRect = sceneRect(title);
            // The radio stands at the start of the dialog's content, not in its middle.
            QVERIFY2(radioRect.left() - content.left() <= 24, qPrintable(row->objectName()));
            QVERIFY2(radioRect.right() <= titleRect.left(), qPrintable(row->objectName()));
            // Half a pixel of tolerance allows for fractional positions from the layout; a text
            // that really runs out of the dialog exceeds it.
            QVERIFY(titleRect.right() <= content.right() + 0.5);
            // An option may come without a visible subtitle; the title's checks above are then
            // enough.
            if (QQuickItem* subtitle = child(row, "optionSubtitle")) {
                const QRectF subtitleRect = sceneRect(subtitle);
                QVERIFY2(radioRect.right() <= subtitleRect.left(), qPrintable(row->objectName()));
                QVERIFY(titleRect.bottom() <= subtitleRect.top());
                QVERIFY(subtitleRect.right() <= content.right() + 0.5);
                // A subtitle that wraps has to make its row taller, otherwise it would run into
                // the option below.
                QVERIFY(subtitleRect.bottom() <= sceneRect(row).bottom());
            }
        }
        QMetaObject::invokeMethod(dialog, "close");
        // The next row of the table looks the dialog up by name in the same window and could find
        // this one if it were still there.
        QTRY_VERIFY(!window->findChild<QObject*>("SettingsRadioDialog")); // it goes once closed
        window->resize(before);
        // Warnings were cleared in init(), so those listed here come from this row: a broken
        // binding fails the test even when the geometry is right.
        QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n')));
    }
};

QV_REGISTER_TEST(SettingsDialogsViewTest)
#include "SettingsDialogsViewTest.moc"
