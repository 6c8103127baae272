/*
 * Pins how a news item is read from JSON and written back, with the clock held still so that a
 * date falling back to the current time can be compared exactly. Text fields are strict and reject
 * the item on a wrong kind, while dates, flags and counts are lenient and fall back to a default.
 * Slots with rows parse each item text, read it with News::fromJson and compare single fields or
 * the written form.
 */
#include "models/RecordTestHelpers.h"
#include "models/News.h"
#include "support/ManualClock.h"
#include "support/TestRegistry.h"

#include <QTest>

using namespace RecordTest;

class NewsTest : public QObject
{
    Q_OBJECT

private:
    ManualClock _clock{DateTime::local(2025, 3, 1, 12, 0)};

private slots:
    // QTest calls init before each test function and each data row, so every read sees the fixed
    // time.
    void init() { Clock::install(&_clock); }
    // Withdraws the address passed in init, because _clock lives only as long as this test object.
    void cleanup() { Clock::install(nullptr); }

    void readsWithDefaults()
    {
        const auto n = News::fromJson(Json::object());
        QVERIFY(n);
        // A missing id becomes the text "null" and not an empty text; code that looks for items
        // without an id has to know this.
        QCOMPARE(n->id, QString("null"));
        QVERIFY(n->title.isEmpty() && n->content.isEmpty() && !n->excerpt && !n->tags && !n->imageUrl);
        QCOMPARE(n->date, _clock.now());
        QVERIFY(!n->unread && !n->featured);
        QCOMPARE(n->priority + n->viewCount, 0);
        QCOMPARE(News::fromJson(json(R"({"id": 9})"))->id, QString("9"));
    }

    void readsDates_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("date");
        QTest::newRow("created_at with a blank") << R"({"created_at": "2025-02-03 04:05:06"})" << "2025-02-03T04:05:06.000";
        QTest::newRow("date wins") << R"({"date": "2025-02-01", "created_at": "2025-02-03"})" << "2025-02-01T00:00:00.000";
        // A null date is treated like a missing one, so created_at is used; a date alone means
        // midnight.
        QTest::newRow("null date falls back") << R"({"date": null, "created_at": "2025-02-03"})" << "2025-02-03T00:00:00.000";
        // The Z survives reading and writing, while a time given without a zone is written without
        // one.
        QTest::newRow("zoned") << R"({"date": "2025-02-01T10:00:00Z"})" << "2025-02-01T10:00:00.000Z";
        // "now" is a marker that readsDates replaces with the clock's time. A date that is present
        // but unreadable does not reject the item.
        QTest::newRow("unparsable") << R"({"date": "last week"})" << "now";
        QTest::newRow("number") << R"({"date": 20250201})" << "now";
    }
    void readsDates()
    {
        QFETCH(QString, item);
        QFETCH(QString, date);
        QCOMPARE(News::fromJson(json(item))->date.toIsoString(), date == "now" ? _clock.now().toIsoString() : date);
    }

    void flagsAndCounts_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("unread");
        QTest::addColumn<bool>("featured");
        QTest::addColumn<qint64>("priority");
        QTest::addColumn<qint64>("views");
        // The integer 1 counts as true, digit text counts as a number, and 10.5 views round up to
        // 11.
        QTest::newRow("true and 1") << R"({"unread": true, "featured": 1, "priority": "3", "view_count": 10.5})" << true << true << qint64(3) << qint64(11);
        // Flags accept no text, not even "1" or "true", and a count that cannot be read becomes 0.
        QTest::newRow("texts are not true") << R"({"unread": "1", "featured": "true", "priority": "high", "view_count": []})" << false << false << qint64(0) << qint64(0);
    }
    void flagsAndCounts()
    {
        QFETCH(QString, item);
        QFETCH(bool, unread);
        QFETCH(bool, featured);
        QFETCH(qint64, priority);
        QFETCH(qint64, views);
        const auto n = News::fromJson(json(item));
        QCOMPARE(n->unread, unread);
        QCOMPARE(n->featured, featured);
        QCOMPARE(n->priority, priority);
        QCOMPARE(n->viewCount, views);
    }

    void rejectsNonStrings_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("title") << R"({"title": 1})";
        QTest::newRow("content") << R"({"content": {}})";
        QTest::newRow("excerpt") << R"({"excerpt": false})";
        // Tags are a single text such as "a,b", so a JSON list is a wrong kind.
        QTest::newRow("tags as a list") << R"({"tags": ["a"]})";
        QTest::newRow("image url") << R"({"image_url": 3})";
    }
    void rejectsNonStrings()
    {
        QFETCH(QString, item);
        QVERIFY(!News::fromJson(json(item)));
    }

    void writesElevenKeysAndReadsBack()
    {
        const auto n = News::fromJson(json(R"({"id": "n1", "title": "T", "content": "C", "excerpt": "E", "date": "2025-02-01T10:00:00.123456", "unread": true, "priority": 2, "featured": false, "view_count": 7, "tags": "a,b", "image_url": "cdn.invalid/i.png"})"));
        const Json written = n->toJson();
        QCOMPARE(keysOf(written), QStringList({"id", "title", "content", "excerpt", "date", "unread", "priority", "featured",
                                               "view_count", "tags", "image_url"}));
        // Both sides have been through News once, so this shows that a written item reads back to
        // the same text, key order included.
        QCOMPARE(dumped(News::fromJson(written)->toJson()), dumped(written));
    }

    void survivesHostileInput()
    {
        // All eleven keys need a value here, because the sweep replaces only keys present in the
        // map it is given.
        const Json valid = json(R"({"id": "n1", "title": "T", "content": "C", "excerpt": "E", "date": "2025-02-01", "unread": true, "priority": 2, "featured": false, "view_count": 7, "tags": "a", "image_url": "i"})");
        QVERIFY(readWithHostileValues(valid, [](const Json& j, QString* e) { return News::fromJson(j, e).has_value(); }) > 0);
    }
};

QV_REGISTER_TEST(NewsTest)
#include "NewsTest.moc"
