/*
 * Creates the news tab's QML in the shared view fixture and reads the drawn items. One test
 * compares the tab's title with the drawer's entry in both languages; the other has the fake
 * backend send an item with markup in its title or body and checks what the label holds and how it
 * is laid out. The fixture and its language are shared, so the title test goes back to English at
 * its end, and the backend's answer has to be set before a view is created.
 */
#include "providers/LanguageProvider.h"
#include "support/ConsoleCapture.h"
#include "support/LoopWaits.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/backend/FakeBackend.h"
#include "ui/QmlViewFixture.h"
#include "ui/shell/MainScreenDrawer.h"

#include <QQuickItem>
#include <QTest>

// The news tab as drawn: a card's title and text from the backend are shown as the characters
// they are, never as markup.
class NewsFragmentViewTest : public QObject
{
    Q_OBJECT

    QmlViewFixture _views;

    // The list's delegates are in its visual tree only.
    static QQuickItem* findItem(QQuickItem* root, const QString& objectName)
    {
        // Searches breadth-first from the root itself, so the match nearest to the root wins; a
        // name that is not in the tree gives null.
        QList<QQuickItem*> pending = {root};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            if (item->objectName() == objectName)
                return item;
            pending.append(item->childItems());
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        _views.install();
        _views.shell.reset();
    }
    void cleanupTestCase() { _views.tearDown(); }

    // The tab's title is its name in the drawer, in either language.
    void theTitleIsTheTabsNameInTheDrawer_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "en";
        QTest::newRow("Chinese") << "zh";
    }

    void theTitleIsTheTabsNameInTheDrawer()
    {
        QFETCH(QString, language);
        ConsoleCapture console(false);
        runTask(_views.state->languageProvider()->setLocale(language));
        std::unique_ptr<QObject> view = _views.create(":/quorvia/news/NewsFragment.qml", {{"width", 800}, {"height", 600}});
        QVERIFY(view);
        // The drawer takes its texts through this function, so its titles come in the same
        // language as the view's.
        const auto pick = [language](const QString& english, const QString& chinese) { return language == "zh" ? chinese : english; };
        QString drawerTitle;
        for (const QVariant& entry : MainScreenDrawer::items(3, pick))
            if (entry.toMap().value("index").toInt() == 3)
                drawerTitle = entry.toMap().value("title").toString();
        // Without an entry of index 3 the title would stay empty, and an empty tab title would
        // then pass for equal.
        QVERIFY(!drawerTitle.isEmpty());
        QObject* title = view->findChild<QObject*>("newsTabTitle");
        QVERIFY(title);
        QCOMPARE(title->property("text").toString(), drawerTitle);
        // The view goes before the language is put back, so it does not live through another
        // switch.
        view.reset();
        runTask(_views.state->languageProvider()->setLocale("en"));
    }

    void markupInANewsItemShowsAsItsCharacters_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("label");
        QTest::newRow("title") << "title" << "newsTitle";
        QTest::newRow("body") << "content" << "newsContent";
    }

    void markupInANewsItemShowsAsItsCharacters()
    {
        QFETCH(QString, field);
        QFETCH(QString, label);
        ConsoleCapture console(false);
        // An element, an entity, a line break and an image: as rich text the entity would show as
        // a plain "&", and the tags would vanish.
        const QString markup = QStringLiteral("<b>Bold</b> &amp; <i>it</i><br><img src=\"x.png\">");
        Json item = {{"id", 1}, {"title", "Plain"}, {"content", "Plain"}, {"date", "2024-12-01 09:30:00"}};
        // Replaces one field; the other stays "Plain", so a row tests a single label.
        item[field.toStdString()] = markup.toStdString();
        // The test does not call for a load itself, so the answer must be in place before the view
        // is made.
        _views.shell.auth.backend->setAnswer(FakeBackend::admin("/api/news"),
                                             FakeBackend::Answer::json(Json{{"success", true}, {"news", Json::array({item})}}));
        // The list of warnings is shared by the views; cleared here, it holds just this one's at
        // the end.
        QmlViewFixture::warnings().clear();
        QString error;
        std::unique_ptr<QObject> view = _views.create(":/quorvia/news/NewsFragment.qml", {{"width", 800}, {"height", 600}}, &error);
        QVERIFY2(view, qPrintable(error));
        auto* root = qobject_cast<QQuickItem*>(view.get());
        QQuickItem* card = nullptr;
        // The card appears once the answer is in. The macro evaluates its expression again at each
        // try, so the search is repeated and the result kept.
        QTRY_VERIFY_WITH_TIMEOUT((card = findItem(root, "newsCard0")), 5000);
        card->setProperty("expanded", true);
        QQuickItem* shown = findItem(card, label);
        QVERIFY(shown);
        QTRY_VERIFY(shown->isVisible());
        // A text item gives back the string it was set to in either format, so this comparison
        // alone would not show that markup is drawn as characters.
        QCOMPARE(shown->property("text").toString(), markup);
        QCOMPARE(shown->property("textFormat").toInt(), int(Qt::PlainText));
        // Drawn as rich text, the break would make a second line.
        QCOMPARE(shown->property("lineCount").toInt(), 1);
        // Destroyed before the warnings are read, with its posted events delivered, so that
        // warnings from its end count too.
        view.reset();
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n')));
    }
};

QV_REGISTER_TEST(NewsFragmentViewTest)
#include "NewsFragmentViewTest.moc"
