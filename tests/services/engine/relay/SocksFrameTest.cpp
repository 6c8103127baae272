/*
 * Checks the four SOCKS5 message readers through one function pointer type, so that a data row can
 * pick its reader by name. A reader looks at the bytes received so far and says that the message
 * is whole, that it needs more, or that it is refused, perhaps with an answer to send back. Valid
 * messages are grown by just the amount the reader asks for; bad ones are cut so that their last
 * byte is the wrong one.
 */
#include "services/engine/relay/SocksFrame.h"
#include "support/TestRegistry.h"

#include <QTest>

namespace {
// Takes ints so that rows can write 255 or 0xff without a narrowing error where char is signed.
// Appending one by one also keeps zero bytes, at which a string literal would end.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int value : values)
        out += char(value);
    return out;
}

using Reader = SocksFrame::Reading (*)(QByteArrayView);

// Any name other than the first three selects the reply reader, so a misspelt kind in a row is
// read as a reply instead of failing here.
Reader readerNamed(const QByteArray& name)
{
    if (name == "greeting")
        return &SocksFrame::greeting;
    if (name == "choice")
        return &SocksFrame::methodChoice;
    if (name == "request")
        return &SocksFrame::request;
    return &SocksFrame::reply;
}
} // namespace

// Every valid message, fed byte by byte as a relay reads it: never asked for more than the
// message has left, and whole exactly at its last byte.
class SocksFrameTest : public QObject
{
    Q_OBJECT

private slots:
    void validMessagesAreReadToTheirLastByteAndNoFurther_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("greeting, one method") << QByteArray("greeting") << bytes({5, 1, 0});
        QTest::newRow("greeting, 255 methods") << QByteArray("greeting") << bytes({5, 255}) + QByteArray(255, '\2');
        QTest::newRow("method choice") << QByteArray("choice") << bytes({5, 0});
        QTest::newRow("connect to IPv4") << QByteArray("request") << bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 80});
        // The 18 zeros are the 16 address bytes and the 2 port bytes, 22 bytes in all.
        QTest::newRow("UDP associate to IPv6") << QByteArray("request") << bytes({5, 3, 0, 4}) + QByteArray(18, '\0');
        QTest::newRow("connect to an empty name") << QByteArray("request") << bytes({5, 1, 0, 3, 0, 0, 80});
        // The longest name its length byte can state: 5 + 255 + 2 = 262 bytes, which
        // longestRequest must cover.
        QTest::newRow("connect to a 255-byte name")
            << QByteArray("request") << bytes({5, 1, 0, 3, 255}) + QByteArray(255, 'h') + bytes({1, 187});
        QTest::newRow("failure reply") << QByteArray("reply") << SocksFrame::failureReply(5);
        QTest::newRow("reply naming a domain") << QByteArray("reply") << bytes({5, 0, 0, 3, 9}) + "localhost" + bytes({0, 80});
    }
    void validMessagesAreReadToTheirLastByteAndNoFurther()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QByteArray, message);
        const Reader read = readerNamed(kind);
        QVERIFY(message.size() <= SocksFrame::longestRequest);
        qsizetype have = 0;
        // The size of a needMore reading is the number of bytes still wanted, that of a whole
        // reading the length of the message. The loop must end: each turn adds at least one byte
        // and may not pass the end, so a reader that still wants more at the last byte fails the
        // check below.
        while (true) {
            const SocksFrame::Reading reading = read(QByteArrayView(message).first(have));
            if (reading.status == SocksFrame::Status::whole) {
                QCOMPARE(reading.size, message.size());
                QCOMPARE(have, message.size());
                break;
            }
            QCOMPARE(reading.status, SocksFrame::Status::needMore);
            QVERIFY2(reading.size >= 1 && have + reading.size <= message.size(), qPrintable(QString::number(have)));
            have += reading.size;
        }
        // Bytes after the message do not change its length.
        QCOMPARE(read(message + "more").size, message.size());
    }

    // Refused at the first byte that shows the message cannot be valid.
    void badMessagesAreRefusedAtTheirFirstWrongByte_data()
    {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("greeting of SOCKS4") << QByteArray("greeting") << bytes({4}) << QByteArray();
        QTest::newRow("greeting without methods") << QByteArray("greeting") << bytes({5, 0}) << bytes({5, 0xff});
        QTest::newRow("choice of another version") << QByteArray("choice") << bytes({1}) << QByteArray();
        QTest::newRow("request of another version") << QByteArray("request") << bytes({4}) << QByteArray();
        QTest::newRow("unknown command") << QByteArray("request") << bytes({5, 4}) << SocksFrame::failureReply(7);
        QTest::newRow("unknown address type") << QByteArray("request") << bytes({5, 1, 0, 9}) << SocksFrame::failureReply(8);
        QTest::newRow("reply of another version") << QByteArray("reply") << bytes({4}) << SocksFrame::failureReply(1);
        QTest::newRow("reply with an unknown address type")
            << QByteArray("reply") << bytes({5, 0, 0, 7}) << SocksFrame::failureReply(1);
    }
    void badMessagesAreRefusedAtTheirFirstWrongByte()
    {
        QFETCH(QByteArray, kind);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, answer);
        const Reader read = readerNamed(kind);
        // Without its last byte the message must still look valid, which proves that this byte
        // alone causes the refusal. For the one-byte rows this reads an empty view.
        QCOMPARE(read(QByteArrayView(bytes).first(bytes.size() - 1)).status, SocksFrame::Status::needMore);
        const SocksFrame::Reading reading = read(bytes);
        QCOMPARE(reading.status, SocksFrame::Status::refused);
        QCOMPARE(reading.answer.value_or(QByteArray()), answer);
        // An empty expected answer means that nothing is sent back. The comparison above cannot
        // tell a missing answer from an empty one, since value_or turns both into empty bytes.
        QCOMPARE(reading.answer.has_value(), !answer.isEmpty());
    }
};

QV_REGISTER_TEST(SocksFrameTest)
#include "SocksFrameTest.moc"
