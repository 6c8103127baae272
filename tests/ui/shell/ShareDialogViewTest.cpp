/*
 * Loads the share dialog's QML into a window and follows its notices into that window's snack bar.
 * The window and the bar serve the whole run, while init() opens a new dialog for each test and
 * cleanup() closes the bar, destroys the dialog and removes the images. Tests call the dialog's
 * controller, wait for the bar and, where the action matters, click it with the mouse. Effects are
 * read from the fakes in the current PlatformContext, whose records can hold entries of earlier
 * tests, so they are compared with counts taken beforehand.
 */
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "support/ConsoleCapture.h"
#include "support/FakeUrlLauncher.h"
#include "support/LoopWaits.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedWindows.h"
#include "ui/QmlViewFixture.h"
#include "ui/shell/ShareDialogController.h"

#include <QDir>
#include <QQuickItem>
#include <QTest>

// The share dialog's notices in the window's snack bar, and the saved image's "Open Folder".
class ShareDialogViewTest : public QObject
{
    Q_OBJECT

    QmlViewFixture _views;
    // Owns the dialog and with it the controller that _share points to.
    std::unique_ptr<QObject> _dialog;
    // Borrowed from _dialog and found anew by init(); it dangles once the dialog is destroyed.
    ShareDialogController* _share = nullptr;
    // The bar belongs to the window, not to the dialog, so this pointer and _action stay valid
    // when a dialog goes.
    QObject* _bar = nullptr;
    QQuickItem* _action = nullptr;

    // Requires the current context to hold a FakeUrlLauncher, as the result of the cast is
    // dereferenced; host() has the same need for its SimulatedWindows.
    static FakeUrlLauncher& launcher()
    {
        return *dynamic_cast<FakeUrlLauncher*>(PlatformContext::current().urlLauncher.get());
    }
    static QString downloads() { return PlatformContext::current().paths->downloadsDir(); }
    static SimulatedWindows& host()
    {
        return *dynamic_cast<SimulatedWindows*>(PlatformContext::current().processLauncher.get());
    }
    // Where the test moves the real Downloads folder while a link stands at its name.
    static QString movedDownloads() { return downloads() + ".moved"; }

    // A popup is "opened" only when its transitions have ended, so waiting for this also waits
    // until the bar stands still and can be tapped.
    bool barShown() const { return _bar->property("opened").toBool(); }
    QString barText() const { return _bar->property("message").toString(); }

    // A real tap, so that a modal dialog in front would swallow it.
    void tapAction()
    {
        // The click needs window coordinates: for an item of 80 by 30 the point (40, 15) is mapped
        // from the item's own system to the scene.
        const QPointF centre = _action->mapToScene(QPointF(_action->width() / 2, _action->height() / 2));
        QTest::mouseClick(_views.window(), Qt::LeftButton, {}, centre.toPoint());
    }

private slots:
    void initTestCase()
    {
        _views.install();
        QVERIFY(_views.window());
        _bar = _views.window()->findChild<QObject*>("snackBar");
        QVERIFY(_bar);
        _action = _bar->findChild<QQuickItem*>("snackBarAction");
        // findChild follows QObject parents, and the action need not be a QObject child of the
        // bar, so the whole window is searched next.
        if (!_action)
            _action = _views.window()->findChild<QQuickItem*>("snackBarAction");
        QVERIFY(_action);
    }
    void cleanupTestCase() { _views.tearDown(); }

    void init()
    {
        // Emptied first, so that the check at the end of cleanup() counts only the warnings of
        // this test.
        QmlViewFixture::warnings().clear();
        QString error;
        // The window's content item is given as parent because a popup needs an item of a window
        // to show in.
        _dialog = _views.create(":/quorvia/shell/ShareDialog.qml",
                                {{"parent", QVariant::fromValue(_views.window()->contentItem())}}, &error);
        QVERIFY2(_dialog, qPrintable(error));
        _share = _dialog->findChild<ShareDialogController*>();
        QVERIFY(_share);
        QMetaObject::invokeMethod(_dialog.get(), "open");
        // Tests start with the dialog fully open, not in its opening transition.
        QTRY_VERIFY(_dialog->property("opened").toBool());
    }

    void cleanup()
    {
        // True only after the test that swapped the folder for a link. The link has to go first,
        // as the rename back needs its name free; QFile::remove deletes the link and not the
        // program it leads to.
        if (QFileInfo(movedDownloads()).isDir()) {
            QFile::remove(downloads());
            QFile::remove(movedDownloads() + "/tool.exe");
            QDir().rename(movedDownloads(), downloads());
        }
        QMetaObject::invokeMethod(_bar, "close");
        // Waits for "visible" rather than "opened", since a closing popup stays visible until its
        // exit transition has ended; the next test would otherwise meet the old notice.
        QTRY_VERIFY(!_bar->property("visible").toBool());
        _dialog.reset();
        // Lets deletions and calls still queued run now, so that a warning they cause is charged
        // to this test.
        QVERIFY(LoopWaits::postedEventsDelivered());
        for (const QString& image : QDir(downloads()).entryList({"Quorvia_QR_*.png"}))
            QFile::remove(downloads() + "/" + image);
        QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n')));
    }

    // Which notice each button leaves, for how long, and whether it offers "Open Folder".
    void eachButtonsNotice_data()
    {
        // The column "button" holds the name of the controller's method. An empty "action" means
        // the notice has no button, and "text" is a prefix, as a save adds the image's path.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("durationMs");
        QTest::addColumn<QString>("action");
        QTest::newRow("copy link") << "copyLink" << "en" << "Link copied to clipboard" << 2000 << "";
        QTest::newRow("share") << "shareApp" << "zh" << "分享链接已复制到剪贴板" << 2000 << "";
        QTest::newRow("save") << "saveQrCode" << "en" << "QR code saved to: " << 4000 << "Open Folder";
        QTest::newRow("save, Chinese") << "saveQrCode" << "zh" << "二维码已保存到: " << 4000 << "打开文件夹";
    }

    void eachButtonsNotice()
    {
        QFETCH(QString, button);
        QFETCH(QString, language);
        QFETCH(QString, text);
        QFETCH(int, durationMs);
        QFETCH(QString, action);
        ConsoleCapture console(false);
        _share->setLanguageCode(language);
        // Called by name, as the row holds a string; invokeMethod returns false when the
        // controller has no such invokable method, which fails the row at once.
        QVERIFY(QMetaObject::invokeMethod(_share, qPrintable(button)));
        QTRY_VERIFY(barShown());
        QVERIFY2(barText().startsWith(text), qPrintable(barText()));
        // The duration is read from the bar's timer, so the test does not have to wait for 2 or 4
        // seconds.
        QCOMPARE(_bar->findChild<QObject*>("snackBarTimer")->property("interval").toInt(), durationMs);
        QCOMPARE(_action->isVisible(), !action.isEmpty());
        if (!action.isEmpty())
            QCOMPARE(_action->property("text").toString(), action);
    }

    // Above the modal dialog, also one opened after the bar: the tap opens the folder of the
    // image as a file address, closes the bar and leaves the dialog open.
    void openFolderOpensTheImagesFolder()
    {
        ConsoleCapture console(false);
        const qsizetype openedBefore = launcher().opened().size();
        _share->setLanguageCode("en");
        _share->saveQrCode();
        QTRY_VERIFY(barShown() && _action->isVisible());
        // Cuts the prefix off the notice; what remains is the full path, which the next line
        // checks against the disk.
        const QString image = barText().mid(QString("QR code saved to: ").size());
        QVERIFY2(QFileInfo::exists(image), qPrintable(image));
        // Closing and opening again puts the modal dialog on top of a bar that is already shown,
        // the case in which it could swallow the tap.
        QMetaObject::invokeMethod(_dialog.get(), "close");
        QTRY_VERIFY(!_dialog->property("visible").toBool());
        QMetaObject::invokeMethod(_dialog.get(), "open");
        QTRY_VERIFY(_dialog->property("opened").toBool());

        const qsizetype startsBefore = host().detachedCommandLines().size();
        tapAction();
        QTRY_COMPARE(host().detachedCommandLines().size(), startsBefore + 1);
        QCOMPARE(host().commands().last().program, "explorer.exe");
        // Compared twice: with the folder of the image named in the notice and, below, with the
        // platform's Downloads folder, so both must be the same path.
        QCOMPARE(host().commands().last().args, QStringList{QFileInfo(image).absolutePath()});
        QCOMPARE(host().commands().last().args, QStringList{downloads()});
        QVERIFY(host().commands().last().asDesktopUser);
        QCOMPARE(launcher().opened().size(), openedBefore);
        QTRY_VERIFY(!barShown());
        QVERIFY(_dialog->property("opened").toBool());
    }

    // Between the save and the tap a program of the user put a link to a program at the
    // folder's name: nothing is started, and the bar says the folder cannot be opened.
    void openFolderOfALinkToAProgramRunsNothing_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("notice");
        QTest::newRow("English") << "en" << "The folder cannot be opened";
        QTest::newRow("Chinese") << "zh" << "无法打开该文件夹";
    }

    void openFolderOfALinkToAProgramRunsNothing()
    {
        QFETCH(QString, language);
        QFETCH(QString, notice);
        ConsoleCapture console(false);
        const qsizetype openedBefore = launcher().opened().size();
        // Counts every recorded command, not just detached ones, so that no kind of start goes
        // unnoticed.
        const qsizetype commandsBefore = host().commands().size();
        _share->setLanguageCode(language);
        _share->saveQrCode();
        QTRY_VERIFY(barShown() && _action->isVisible());
        // The real folder is moved, not deleted, because the link needs its name; cleanup() moves
        // it back, which the following tests depend on.
        QVERIFY(QDir().rename(downloads(), movedDownloads()));
        QFile program(movedDownloads() + "/tool.exe");
        QVERIFY(program.open(QIODevice::WriteOnly) && program.write("MZ") == 2);
        program.close();
        QVERIFY(QFile::link(program.fileName(), downloads()));

        tapAction();
        // The bar is already shown with the save's notice, so the change of text is what tells
        // that the tap was handled.
        QTRY_COMPARE(barText(), notice);
        QTRY_VERIFY(barShown());
        QCOMPARE(host().commands().size(), commandsBefore);
        QCOMPARE(launcher().opened().size(), openedBefore);
        QVERIFY(!_action->isVisible());
    }

    // A notice shows below the dialog, which makes room for it rather than hide behind it.
    void aNoticeLeavesTheDialogUncovered_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::newRow("800x600") << QSize(800, 600);
        QTest::newRow("1200x800") << QSize(1200, 800);
    }

    void aNoticeLeavesTheDialogUncovered()
    {
        QFETCH(QSize, window);
        ConsoleCapture console(false);
        // The window is shared by the tests, so its size is kept and given back at the end.
        const QSize before = _views.window()->size();
        _views.window()->resize(window);
        // Read through properties because a popup is a QObject and not an item with a geometry of
        // its own to call.
        const auto rectOf = [](QObject* popup) {
            return QRectF(popup->property("x").toReal(), popup->property("y").toReal(), popup->property("width").toReal(),
                          popup->property("height").toReal());
        };
        _share->copyLink();
        QTRY_VERIFY(barShown());
        // Tried repeatedly, as the dialog may still be moving when the bar is open. Edges that
        // only touch do not count as intersecting.
        QTRY_VERIFY2(!rectOf(_dialog.get()).intersects(rectOf(_bar)),
                     qPrintable(QString("dialog %1,%2 %3x%4 under the notice at %5")
                                    .arg(rectOf(_dialog.get()).x()).arg(rectOf(_dialog.get()).y())
                                    .arg(rectOf(_dialog.get()).width()).arg(rectOf(_dialog.get()).height())
                                    .arg(rectOf(_bar).y())));
        // The room must not come from pushing the dialog out over the window's upper edge.
        QVERIFY(rectOf(_dialog.get()).top() >= 0);
        _views.window()->resize(before);
    }

    // The bar can outlive the dialog (a logout replaces the main screen): its action then does nothing.
    void openFolderAfterTheDialogWentDoesNothing()
    {
        ConsoleCapture console(false);
        const qsizetype openedBefore = launcher().opened().size();
        _share->saveQrCode();
        QTRY_VERIFY(barShown() && _action->isVisible());
        // Destroys the dialog and its controller while the bar still offers the action, so the tap
        // below has no controller left to reach.
        _dialog.reset();
        QVERIFY(LoopWaits::postedEventsDelivered());

        tapAction();
        QTRY_VERIFY(!barShown());
        // A call the tap had queued would run here, before the launcher's count is compared.
        QVERIFY(LoopWaits::postedEventsDelivered());
        QCOMPARE(launcher().opened().size(), openedBefore);
    }
};

QV_REGISTER_TEST(ShareDialogViewTest)
#include "ShareDialogViewTest.moc"
