#include "app/MainWindow.h"

#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace {
// Notes where and how large the window is at the moment it first becomes visible.
class FirstShowProbe : public QObject
{
public:
    bool shown = false;
    QRect geometryAtShow;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !shown) {
            shown = true;
            geometryAtShow = static_cast<QWindow*>(watched)->geometry();
        }
        return false;
    }
};
} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

    // The window's root view reads its preferences and services from a platform.
    std::unique_ptr<TestPlatform> _platform;

private slots:
    void initTestCase() { _platform = TestPlatform::install(); }

    // The frame stays hidden while it loads and appears only once placed, centred and sized:
    // no frame ever shows at the platform's default spot first.
    void theWindowFirstAppearsCentred()
    {
        MainWindow window;
        QWindow* frame = window.window();
        QVERIFY(frame);
        QVERIFY(!frame->isVisible());
        FirstShowProbe probe;
        frame->installEventFilter(&probe);

        window.show();
        QVERIFY(probe.shown);
        const QScreen* screen = frame->screen() ? frame->screen() : QGuiApplication::primaryScreen();
        QVERIFY(screen);
        QCOMPARE(probe.geometryAtShow.size(), QSize(1200, 800));
        // Within a pixel or two: an odd size has no exact centre, and platforms round apart.
        const QPoint centre = screen->availableGeometry().center();
        const QPoint offset = probe.geometryAtShow.center() - centre;
        QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1,
                 qPrintable(QStringLiteral("centre at show (%1, %2), screen centre (%3, %4)")
                                .arg(probe.geometryAtShow.center().x())
                                .arg(probe.geometryAtShow.center().y())
                                .arg(centre.x())
                                .arg(centre.y())));
        QVERIFY(frame->isVisible());
    }
};

QV_REGISTER_TEST(MainWindowTest)
#include "MainWindowTest.moc"
