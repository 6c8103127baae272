/*
 * Feeds ConsoleDecoder bytes in UTF-8, in GBK and in neither, and compares the text that comes
 * out. The decoder gets no hint of the encoding, so it has to tell from the bytes.
 */
#include "platform/ConsoleDecoder.h"
#include "support/TestRegistry.h"

#include <QTest>

class ConsoleDecoderTest : public QObject
{
    Q_OBJECT

private slots:
    void decodesTheConsoleCodePage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QByteArray("OK!\r\n") << QStringLiteral("OK!\r\n");
        QTest::newRow("utf-8") << QStringLiteral("操作成功完成。").toUtf8() << QStringLiteral("操作成功完成。");
        // Two bytes per character, 14 for these seven. 0xB2 cannot begin a UTF-8 sequence, so the
        // bytes are not valid UTF-8.
        QTest::newRow("gbk") << QByteArray("\xB2\xD9\xD7\xF7\xB3\xC9\xB9\xA6\xCD\xEA\xB3\xC9\xA1\xA3") << QStringLiteral("操作成功完成。");
        QTest::newRow("gbk with ascii") << QByteArray("\xB4\xED\xCE\xF3: x\r\n") << QStringLiteral("错误: x\r\n");
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void decodesTheConsoleCodePage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(ConsoleDecoder::decode(bytes), text);
    }

    void gbkRoundTrips()
    {
        const QString text = QStringLiteral("以太网适配器 以太网:\r\n   默认网关. . . : 192.168.1.1");
        const QByteArray bytes = ConsoleDecoder::encodeGbk(text);
        // Without this, an encoder that wrote UTF-8 would pass the round trip too.
        QVERIFY(bytes != text.toUtf8());
        QCOMPARE(ConsoleDecoder::decode(bytes), text);
    }

    void bytesOfNeitherStillDecode()
    {
        // 0xFF is neither UTF-8 nor a GBK lead byte: read as Latin-1 rather than lost.
        QCOMPARE(ConsoleDecoder::decode(QByteArray("a\xFF")), QStringLiteral("a\u00FF"));
    }
};

QV_REGISTER_TEST(ConsoleDecoderTest)
#include "ConsoleDecoderTest.moc"
