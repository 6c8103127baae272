/*
 * Checks how a proxy client's target is parsed, in the two forms it can take: the host:port of a
 * CONNECT and the absolute URI of a plain HTTP request. Each test reads rows from the _data slot
 * of the same name, which Qt Test runs first. A row states whether the parse must succeed and, if
 * so, the exact parts it must yield.
 */
#include "services/engine/relay/ProxyTarget.h"
#include "support/TestRegistry.h"

#include <QTest>

class ProxyTargetTest : public QObject
{
    Q_OBJECT

private slots:
    void connectTargets_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("port");
        // Rows with valid set to false carry an empty host and port 0 only to fill the columns;
        // the test returns before comparing them.
        QTest::newRow("host and port") << QByteArray("example.com:8443") << true << QByteArray("example.com") << 8443;
        // Text that is no number falls back to 443, while a number out of range, as in the 70000
        // and 0 rows below, fails the whole target.
        QTest::newRow("port not a number means 443") << QByteArray("example.com:https") << true
                                                     << QByteArray("example.com") << 443;
        QTest::newRow("empty port means 443") << QByteArray("example.com:") << true << QByteArray("example.com") << 443;
        QTest::newRow("no port") << QByteArray("example.com") << false << QByteArray() << 0;
        QTest::newRow("two colons") << QByteArray("a:b:c") << false << QByteArray() << 0;
        // A CONNECT target with an IPv6 literal is refused, though the URI form accepts one.
        QTest::newRow("bracketed IPv6") << QByteArray("[::1]:443") << false << QByteArray() << 0;
        QTest::newRow("no host") << QByteArray(":443") << false << QByteArray() << 0;
        // Cut to 16 bits, 70000 would become 4464, so the range has to be checked before any
        // narrowing.
        QTest::newRow("port beyond 65535") << QByteArray("example.com:70000") << false << QByteArray() << 0;
        QTest::newRow("port 0") << QByteArray("example.com:0") << false << QByteArray() << 0;
        // 255 bytes is the longest name a SOCKS5 request can carry, as its length field is one
        // byte; this row and the next pin both sides of that limit.
        QTest::newRow("255-byte host") << (QByteArray(255, 'a') + ":443") << true << QByteArray(255, 'a') << 443;
        QTest::newRow("256-byte host") << (QByteArray(256, 'a') + ":443") << false << QByteArray() << 0;
        QTest::newRow("non-ASCII host") << QByteArray("ex\xc3\xa4mple.com:443") << false << QByteArray() << 0;
        QTest::newRow("control byte in host") << QByteArray("ex\tample.com:443") << false << QByteArray() << 0;
    }
    void connectTargets()
    {
        QFETCH(QByteArray, target);
        QFETCH(bool, valid);
        const std::optional<ProxyTarget> parsed = ProxyTarget::fromConnectTarget(target);
        QCOMPARE(parsed.has_value(), valid);
        if (!parsed)
            return;
        // QTEST compares with the current row's column of that name, so host and port need no
        // QFETCH.
        QTEST(parsed->host, "host");
        // The cast matches the column's type, which QTEST needs to read the expected value.
        QTEST(int(parsed->port), "port");
    }

    void absoluteUris_data()
    {
        QTest::addColumn<QByteArray>("uri");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("pathAndQuery");
        QTest::newRow("path and query") << QByteArray("http://h.test:8080/a?b=1") << true << QByteArray("h.test") << 8080
                                        << QByteArray("/a?b=1");
        QTest::newRow("http without port") << QByteArray("http://h.test/x") << true << QByteArray("h.test") << 80
                                           << QByteArray("/x");
        // The upper-case scheme also checks that its case does not matter when the default port is
        // chosen.
        QTest::newRow("https without port") << QByteArray("HTTPS://h.test/") << true << QByteArray("h.test") << 443
                                            << QByteArray("/");
        QTest::newRow("no path") << QByteArray("http://h.test") << true << QByteArray("h.test") << 80 << QByteArray("/");
        // The path gains the slash it lacks, so ?q becomes /?q.
        QTest::newRow("query without path") << QByteArray("http://h.test?q") << true << QByteArray("h.test") << 80
                                            << QByteArray("/?q");
        // Decoding would turn %7E into ~ and %41 into A; the escapes must come out as they were
        // sent.
        QTest::newRow("fragment dropped, encoding kept") << QByteArray("http://h.test/%7E/a%20b?x=%41#top") << true
                                                         << QByteArray("h.test") << 80 << QByteArray("/%7E/a%20b?x=%41");
        QTest::newRow("user info dropped") << QByteArray("http://u:p@h.test:81/") << true << QByteArray("h.test") << 81
                                           << QByteArray("/");
        // The brackets only delimit the address in the URI and are not part of the host.
        QTest::newRow("IPv6 literal") << QByteArray("http://[::1]:8080/") << true << QByteArray("::1") << 8080
                                      << QByteArray("/");
        QTest::newRow("origin form") << QByteArray("/a?b=1") << false << QByteArray() << 0 << QByteArray();
        // Unlike in a CONNECT target, a port that is not a number is refused here.
        QTest::newRow("bad port") << QByteArray("http://h.test:x/") << false << QByteArray() << 0 << QByteArray();
        QTest::newRow("256-byte host") << (QByteArray("http://") + QByteArray(256, 'a') + "/") << false << QByteArray()
                                       << 0 << QByteArray();
        QTest::newRow("non-ASCII host") << QByteArray("http://\xe4\xbe\x8b.test/") << false << QByteArray() << 0
                                        << QByteArray();
    }
    void absoluteUris()
    {
        QFETCH(QByteArray, uri);
        QFETCH(bool, valid);
        const std::optional<ProxyTarget> parsed = ProxyTarget::fromAbsoluteUri(uri);
        QCOMPARE(parsed.has_value(), valid);
        if (!parsed)
            return;
        QTEST(parsed->host, "host");
        QTEST(int(parsed->port), "port");
        QTEST(parsed->pathAndQuery, "pathAndQuery");
    }
};

QV_REGISTER_TEST(ProxyTargetTest)
#include "ProxyTargetTest.moc"
