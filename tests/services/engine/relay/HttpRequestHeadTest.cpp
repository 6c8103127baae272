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
