#include "providers/LanguageProvider.h"
#include "support/ConsoleCapture.h"
#include "support/LoopWaits.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/QmlViewFixture.h"

#include <QImage>
#include <functional>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWheelEvent>
#include <QTemporaryDir>
#include <QTest>

// The checkout page as drawn: scrolled to its end it shows its submit button whole at the
// smallest window and a larger one, whichever payment road and receipt state it is in, and the
// notes field keeps its label once it holds text.
class PaymentScreenViewTest : public QObject
{
    Q_OBJECT

    QmlViewFixture _views;
    QTemporaryDir _folder;
    QSize _windowSize; // the frame's, which a test that resizes the window puts back

    std::unique_ptr<QObject> page(QSize size)
    {
        const QVariantMap plan{{"id", 2}, {"name", "Premium"}, {"nameCn", "高级版"}, {"price", 9.99}};
        return _views.create(":/quorvia/plans/PaymentScreenNew.qml",
                             {{"width", size.width()}, {"height", size.height()}, {"plan", plan}});
    }

    QString receipt()
    {
        const QString path = _folder.filePath("receipt.png");
        QImage image(1080, 1920, QImage::Format_RGB32); // a phone's screenshot, taller than wide
        image.fill(Qt::darkCyan);
        return image.save(path) ? path : QString();
    }

    // Scrolls the page to its end; whether the submit button then lies whole inside the view.
    static bool submitShowsAtTheEnd(QObject* view)
    {
        auto* scroll = view->findChild<QQuickItem*>("paymentScroll");
        auto* submit = view->findChild<QQuickItem*>("submitPaymentButton");
        if (!scroll || !submit)
            return false;
        const qreal end = std::max<qreal>(0, scroll->property("contentHeight").toReal() - scroll->height());
        scroll->setProperty("contentY", end);
        const QPointF top = submit->mapToItem(scroll, QPointF(0, 0));
        const QPointF bottom = submit->mapToItem(scroll, QPointF(0, submit->height()));
        return top.y() >= 0 && bottom.y() <= scroll->height() + 0.5;
    }

    // The USDT page with its receipt shown, in a window of `size`, once the preview is in and the
    // page laid out taller than the window.
    std::unique_ptr<QObject> usdtPageWithReceipt(QSize size)
    {
        QQuickWindow* window = _views.window();
        window->resize(size);
        if (!QTest::qWaitFor([&] { return window->size() == size; }))
            return nullptr;
        std::unique_ptr<QObject> view = page(size);
        if (!view)
            return nullptr;
        QMetaObject::invokeMethod(view.get(), "choose", Q_ARG(QVariant, QString("usdt")));
        QMetaObject::invokeMethod(view.get(), "useReceipt", Q_ARG(QVariant, receipt()));
        QObject* image = view->findChild<QObject*>("receiptImage");
        auto* scroll = view->findChild<QQuickItem*>("paymentScroll");
        const bool settled = image && scroll && QTest::qWaitFor([&] {
            return image->property("status").toInt() == 1 /* Image.Ready */
                && scroll->property("contentHeight").toReal() > scroll->height();
        });
        return settled && LoopWaits::postedEventsDelivered() ? std::move(view) : nullptr;
    }

    // Where the pointer rests to wheel over `item`: the middle of its part inside the page's
    // viewport, or the viewport's middle once it has scrolled out of sight.
    static QPointF pointOver(QQuickItem* item, QQuickItem* scroll)
    {
        const QRectF viewport = scroll->mapRectToScene(QRectF(0, 0, scroll->width(), scroll->height()));
        const QRectF shown = item ? item->mapRectToScene(item->boundingRect()) & viewport : QRectF();
        return shown.height() >= 4 ? shown.center() : viewport.center();
    }

    // Turns the wheel down one notch at a time where `pointer` says, each notch once the page
    // stopped moving from the last, until the submit button lies whole inside the window or a
    // notch moved nothing; whether the button then shows.
    static bool wheelToTheEnd(QQuickWindow* window, QQuickItem* scroll, QQuickItem* submit,
                              const std::function<QPointF()>& pointer, QString* where)
    {
        const auto submitShown = [&] {
            const QRectF button = submit->mapRectToScene(submit->boundingRect());
            return button.bottom() <= window->height() + 0.5 && button.top() >= 0;
        };
        // The page works the wheel's speed out of the events' times: a notch every tenth of a second.
        static ulong clock = 1000;
        for (int notch = 0; notch < 100 && !submitShown(); ++notch) {
            // A notice of the frame (a start-up check's) may come up at the window's foot; like
            // every popup it holds the wheel under it.
            QObject* notice = window->findChild<QObject*>("snackBar");
            if (notice && notice->property("visible").toBool()) {
                QMetaObject::invokeMethod(notice, "close");
                if (!QTest::qWaitFor([&] { return !notice->property("visible").toBool(); }))
                    return false;
            }
            const qreal before = scroll->property("contentY").toReal();
            const QPointF at = pointer();
            QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            clock += 100;
            wheel.setTimestamp(clock);
            QCoreApplication::sendEvent(window, &wheel);
            if (!QTest::qWaitFor([&] { return !scroll->property("moving").toBool(); }))
                return false;
            if (scroll->property("contentY").toReal() <= before) {
                *where = QString("stopped at %1 of %2, wheel at (%3, %4)")
                             .arg(before).arg(scroll->property("contentHeight").toReal() - scroll->height())
                             .arg(at.x()).arg(at.y());
                return false;
            }
        }
        return submitShown();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_folder.isValid());
        _views.install();
        runTask(_views.state->languageProvider()->setLocale("en"));
        QVERIFY(_views.window());
        _windowSize = _views.window()->size();
    }
    void cleanupTestCase() { _views.tearDown(); }
    void init() { QmlViewFixture::warnings().clear(); }
    void cleanup()
    {
        _views.window()->resize(_windowSize);
        QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n')));
    }

    void theSubmitButtonShowsAtThePagesEnd_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("withReceipt");
        QTest::addColumn<QString>("notes");
        QTest::newRow("800x600, card") << QSize(800, 600) << "stripe" << false << "";
        QTest::newRow("800x600, USDT") << QSize(800, 600) << "usdt" << false << "";
        QTest::newRow("800x600, USDT with its receipt") << QSize(800, 600) << "usdt" << true << "";
        QTest::newRow("800x600, USDT with its receipt and notes")
            << QSize(800, 600) << "usdt" << true << QString("Paid from my own wallet.\n").repeated(8);
        QTest::newRow("1280x900, USDT with its receipt") << QSize(1280, 900) << "usdt" << true << "";
    }

    void theSubmitButtonShowsAtThePagesEnd()
    {
        QFETCH(QSize, size);
        QFETCH(QString, method);
        QFETCH(bool, withReceipt);
        QFETCH(QString, notes);
        ConsoleCapture console(false);
        std::unique_ptr<QObject> view = page(size);
        QVERIFY(view);
        QMetaObject::invokeMethod(view.get(), "choose", Q_ARG(QVariant, method));
        if (withReceipt) {
            const QString path = receipt();
            QVERIFY(!path.isEmpty());
            QMetaObject::invokeMethod(view.get(), "useReceipt", Q_ARG(QVariant, path));
            QObject* image = view->findChild<QObject*>("receiptImage");
            QVERIFY(image);
            QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
        }
        if (!notes.isEmpty())
            view->findChild<QObject*>("notesField")->setProperty("text", notes);
        QTRY_VERIFY(submitShowsAtTheEnd(view.get()));
        // And it stays so once everything settled.
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY(submitShowsAtTheEnd(view.get()));
    }


    // The wheel scrolls the page on to its end wherever the pointer rests: over the page's
    // middle, over the receipt's preview and over the notes field, once the receipt shows.
    void theWheelScrollsThePageToItsEnd_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("over");
        QTest::addColumn<QString>("notes");
        for (const QSize size : {QSize(800, 600), QSize(1280, 900)}) {
            const QString at = QString("%1x%2, ").arg(size.width()).arg(size.height());
            QTest::newRow(qPrintable(at + "middle")) << size << "" << "";
            QTest::newRow(qPrintable(at + "preview")) << size << "receiptImage" << "";
            QTest::newRow(qPrintable(at + "notes")) << size << "notesField" << "";
            QTest::newRow(qPrintable(at + "notes typed"))
                << size << "notesField" << QString("Paid from my own wallet.\n").repeated(8);
        }
    }

    void theWheelScrollsThePageToItsEnd()
    {
        QFETCH(QSize, size);
        QFETCH(QString, over);
        QFETCH(QString, notes);
        ConsoleCapture console(false);
        QQuickWindow* window = _views.window();
        std::unique_ptr<QObject> view = usdtPageWithReceipt(size);
        QVERIFY(view);
        if (!notes.isEmpty())
            view->findChild<QObject*>("notesField")->setProperty("text", notes);
        auto* scroll = view->findChild<QQuickItem*>("paymentScroll");
        auto* submit = view->findChild<QQuickItem*>("submitPaymentButton");
        QVERIFY(scroll && submit);
        QVERIFY(LoopWaits::postedEventsDelivered());
        auto* target = over.isEmpty() ? nullptr : view->findChild<QQuickItem*>(over);
        QString where;
        const bool reached = wheelToTheEnd(window, scroll, submit, [&] { return pointOver(target, scroll); }, &where);
        QVERIFY2(reached, qPrintable(where));
    }

    // Tab walks the page down to its submit button, and the page follows the focus there; the
    // button shows that the keyboard's focus is on it.
    void tabReachesTheSubmitButtonInView()
    {
        ConsoleCapture console(false);
        QQuickWindow* window = _views.window();
        std::unique_ptr<QObject> view = usdtPageWithReceipt(QSize(800, 600));
        QVERIFY(view);
        auto* scroll = view->findChild<QQuickItem*>("paymentScroll");
        auto* submit = view->findChild<QQuickItem*>("submitPaymentButton");
        auto* notes = view->findChild<QQuickItem*>("notesField");
        QVERIFY(scroll && submit && notes);
        notes->setProperty("text", QString("Paid from my own wallet."));
        notes->forceActiveFocus();
        QTRY_VERIFY(notes->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Tab);
        const bool focused = QTest::qWaitFor([&] { return submit->hasActiveFocus(); });
        const auto submitShown = [&] {
            const QRectF button = submit->mapRectToScene(submit->boundingRect());
            return button.bottom() <= window->height() + 0.5 && button.top() >= scroll->mapToScene(QPointF(0, 0)).y();
        };
        const bool shown = QTest::qWaitFor(submitShown);
        QVERIFY(focused);
        QVERIFY(shown);
        // The keyboard's focus shows on it.
        auto* frame = view->findChild<QQuickItem*>("submitFocusFrame");
        QVERIFY(frame);
        QTRY_VERIFY(frame->isVisible());
        notes->forceActiveFocus();
        QTRY_VERIFY(!frame->isVisible());
    }

    // The page keeps the focused control in view while it grows above it: Submit reached by
    // Tab, then the receipt's preview comes in above it and moves it down.
    // The preview is drawn from the bytes the checked read gave: the view is never handed the
    // file's name to read again, and shows the picked image even once that file is gone.
    void thePreviewIsDrawnFromTheBytesRead()
    {
        ConsoleCapture console(false);
        std::unique_ptr<QObject> view = page(QSize(800, 600));
        QVERIFY(view);
        QMetaObject::invokeMethod(view.get(), "choose", Q_ARG(QVariant, QString("usdt")));
        const QString path = receipt();
        QMetaObject::invokeMethod(view.get(), "useReceipt", Q_ARG(QVariant, path));
        QVERIFY(QFile::remove(path));
        auto* image = view->findChild<QQuickItem*>("receiptImage");
        QVERIFY(image);
        QTRY_COMPARE(image->property("status").toInt(), 1 /* Image.Ready */);
        QCOMPARE(image->property("sourceSize").toSize(), QSize(1080, 1920));
        const QUrl source = image->property("source").toUrl();
        QCOMPARE(source.scheme(), QString("data"));
        QVERIFY(!source.toString().contains(QFileInfo(path).fileName()));
    }

    void theFocusedSubmitStaysInViewWhileThePreviewLoads()
    {
        ConsoleCapture console(false);
        QQuickWindow* window = _views.window();
        const QSize size(800, 600);
        window->resize(size);
        QTRY_COMPARE(window->size(), size);
        std::unique_ptr<QObject> view = page(size);
        QVERIFY(view);
        QMetaObject::invokeMethod(view.get(), "choose", Q_ARG(QVariant, QString("usdt")));
        QVERIFY(LoopWaits::postedEventsDelivered());
        auto* scroll = view->findChild<QQuickItem*>("paymentScroll");
        auto* submit = view->findChild<QQuickItem*>("submitPaymentButton");
        auto* notes = view->findChild<QQuickItem*>("notesField");
        QVERIFY(scroll && submit && notes);
        const auto submitShown = [&] {
            const QRectF button = submit->mapRectToScene(submit->boundingRect());
            return button.bottom() <= window->height() + 0.5 && button.top() >= scroll->mapToScene(QPointF(0, 0)).y();
        };
        notes->forceActiveFocus();
        QTRY_VERIFY(notes->hasActiveFocus());
        QTest::keyClick(window, Qt::Key_Tab);
        QTRY_VERIFY(submit->hasActiveFocus());
        QTRY_VERIFY(submitShown());

        const qreal before = submit->y();
        QMetaObject::invokeMethod(view.get(), "useReceipt", Q_ARG(QVariant, receipt()));
        QObject* image = view->findChild<QObject*>("receiptImage");
        QVERIFY(image);
        QTRY_COMPARE(image->property("status").toInt(), 1 /* Image.Ready */);
        // The page laid out anew, Submit lower in it than before.
        QTRY_VERIFY(submit->y() > before + 100);
        QVERIFY(submit->hasActiveFocus());
        QTRY_VERIFY2(submitShown(), qPrintable(QString("Submit at %1 in a window %2 high")
                                                   .arg(submit->mapRectToScene(submit->boundingRect()).bottom())
                                                   .arg(window->height())));
    }

    // The notes field's label is not its hint: it stays above the field once text is typed.
    void theNotesFieldKeepsItsLabel()
    {
        ConsoleCapture console(false);
        std::unique_ptr<QObject> view = page(QSize(800, 600));
        QVERIFY(view);
        QMetaObject::invokeMethod(view.get(), "choose", Q_ARG(QVariant, QString("usdt")));
        auto* field = view->findChild<QQuickItem*>("notesField");
        QVERIFY(field);
        field->setProperty("text", QString("Sent at 10:40"));
        auto* label = view->findChild<QQuickItem*>("notesLabel");
        QVERIFY(label);
        QTRY_VERIFY(label->isVisible());
        QCOMPARE(label->property("text").toString(), QString("Notes (Optional)"));
        QCOMPARE(field->property("placeholderText").toString(), QString("Additional notes"));
    }
};

QV_REGISTER_TEST(PaymentScreenViewTest)
#include "PaymentScreenViewTest.moc"
