#include "providers/LanguageProvider.h"
#include "support/ConsoleCapture.h"
#include "support/LoopWaits.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "ui/QmlViewFixture.h"

#include <QImage>
#include <QQuickItem>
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

private slots:
    void initTestCase()
    {
        QVERIFY(_folder.isValid());
        _views.install();
        runTask(_views.state->languageProvider()->setLocale("en"));
        QVERIFY(_views.window());
    }
    void cleanupTestCase() { _views.tearDown(); }
    void init() { QmlViewFixture::warnings().clear(); }
    void cleanup() { QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n'))); }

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
