/*
 * Pins how a raw request head is measured and split, with no socket involved. The length search
 * must give the offset just past the blank line, nothing for an unfinished head, and the same
 * offset when it resumes on a grown buffer. The parser must keep fields in their order and refuse
 * bytes or shapes that two readers could take differently. A slot with the suffix _data fills the
 * table that Qt Test feeds row by row to its namesake.
 */
#include "services/engine/relay/HttpRequestHead.h"
#include "support/TestRegistry.h"

#include <QTest>

class HttpRequestHeadTest : public QObject
{
    Q_OBJECT

private slots:
    void findsTheEndOfTheHead_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<qsizetype>("length"); // -1: not complete yet
        // The length counts the blank line but not the body: 14 bytes of request line, 2 of CRLF,
        // 4 of field and 4 for the two closing line ends make 24.
        QTest::newRow("CRLF") << QByteArray("GET / HTTP/1.1\r\nA: b\r\n\r\nbody") << qsizetype(24);
        QTest::newRow("bare LF") << QByteArray("GET / HTTP/1.1\nA: b\n\nbody") << qsizetype(21);
        QTest::newRow("incomplete") << QByteArray("GET / HTTP/1.1\r\nA: b\r\n") << qsizetype(-1);
        QTest::newRow("empty") << QByteArray() << qsizetype(-1);
    }
    void findsTheEndOfTheHead()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(qsizetype, length);
        QCOMPARE(HttpRequestHead::lengthIn(buffer).value_or(-1), length);
    }

    // The proxy searches a growing buffer again only near its old end: a head arriving in
    // pieces of any size is found at the same place as in one piece.
    void findsTheEndOfAHeadArrivingInPieces_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::newRow("CRLF") << QByteArray("GET / HTTP/1.1\r\nA: b\r\nC: d\r\n\r\nbody");
        QTest::newRow("bare LF") << QByteArray("GET / HTTP/1.1\nA: b\n\nbody");
        QTest::newRow("LF then CRLF") << QByteArray("GET / HTTP/1.1\r\nA: b\n\r\nbody");
        QTest::newRow("no fields") << QByteArray("GET / HTTP/1.1\r\n\r\n");
    }
    void findsTheEndOfAHeadArrivingInPieces()
    {
        QFETCH(QByteArray, buffer);
        const std::optional<qsizetype> whole = HttpRequestHead::lengthIn(buffer);
        // Without this check, a head found in neither way would pass below, nothing being equal to
        // nothing.
        QVERIFY(whole);
        for (qsizetype piece = 1; piece <= 5; ++piece) {
            qsizetype scanned = 0;
            std::optional<qsizetype> found;
            for (qsizetype have = piece; !found && scanned < buffer.size(); have += piece) {
                // The last step may overshoot the buffer, so it is clamped: 18 bytes in pieces of
                // 5 are searched at 5, 10, 15 and 18.
                const QByteArrayView in = QByteArrayView(buffer).first(std::min(have, buffer.size()));
                // The second argument is the size searched in the round before. With pieces of one
                // byte the closing line ends come in over several calls, so the search has to look
                // back a little before that offset.
                found = HttpRequestHead::lengthIn(in, scanned);
                scanned = in.size();
            }
            QCOMPARE(found, whole);
        }
    }

    // What an origin could split or cut otherwise than the proxy: refused.
    void refusesControlCharacters_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("bare CR in a value") << QByteArray("GET / HTTP/1.1\r\nX-A: a\rInjected: 1\r\n\r\n");
        QTest::newRow("bare CR in the target") << QByteArray("GET /a\rX-Injected:1 HTTP/1.1\r\n\r\n");
        // The explicit size keeps the bytes behind the NUL, where the constructor would stop by
        // itself: 16 + 6 + 1 + 1 + 4 = 28.
        QTest::newRow("NUL in a value") << QByteArray("GET / HTTP/1.1\r\nX-A: a\0b\r\n\r\n", 28);
        QTest::newRow("NUL in the version") << QByteArray("GET / HTTP/1.1\0\r\n\r\n", 19);
        QTest::newRow("DEL in a value") << QByteArray("GET / HTTP/1.1\r\nX-A: \x7f\r\n\r\n");
        QTest::newRow("folded line starting with a tab") << QByteArray("GET / HTTP/1.1\r\nX-A: a\r\n\tb\r\n\r\n");
    }
    void refusesControlCharacters()
    {
        QFETCH(QByteArray, head);
        QVERIFY(!HttpRequestHead::parse(head));
        // A tab inside a value is the one control character a value may hold.
        QVERIFY(HttpRequestHead::parse("GET / HTTP/1.1\r\nX-A: a\tb\r\n\r\n"));
    }

    // Blanks around a value are dropped while the name keeps its case. Both Host fields stay in
    // the list, and the lookup, which ignores case, gives the first of them.
    void keepsFieldsAsSent()
    {
        const auto head = HttpRequestHead::parse("POST http://h/x?y HTTP/1.1\r\nHost: h\r\nX-Case:  Value \r\nhost: again\r\n\r\n");
        QVERIFY(head);
        QCOMPARE(head->method, QByteArray("POST"));
        QCOMPARE(head->target, QByteArray("http://h/x?y"));
        QCOMPARE(head->version, QByteArray("HTTP/1.1"));
        QCOMPARE(head->fields.size(), 3);
        QCOMPARE(head->fields[1].first, QByteArray("X-Case"));
        QCOMPARE(head->fields[1].second, QByteArray("Value"));
        QCOMPARE(head->field("HOST"), QByteArray("h"));
        QVERIFY(!head->field("absent"));
    }

    void refusesWhatIsNoRequestHead_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("no target") << QByteArray("GET HTTP/1.1\r\n\r\n");
        QTest::newRow("not HTTP") << QByteArray("GET / FTP/1.0\r\n\r\n");
        QTest::newRow("blank in the method") << QByteArray("G ET / x HTTP/1.1\r\n\r\n");
        QTest::newRow("field without a colon") << QByteArray("GET / HTTP/1.1\r\nbroken\r\n\r\n");
        QTest::newRow("folded field") << QByteArray("GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n");
        QTest::newRow("blank in a field name") << QByteArray("GET / HTTP/1.1\r\nA b: c\r\n\r\n");
        QTest::newRow("nothing") << QByteArray("\r\n\r\n");
    }
    void refusesWhatIsNoRequestHead()
    {
        QFETCH(QByteArray, head);
        QVERIFY(!HttpRequestHead::parse(head));
    }
};

QV_REGISTER_TEST(HttpRequestHeadTest)
#include "HttpRequestHeadTest.moc"
