/*
 * Checks that Ipv4Text::isStrictDottedQuad accepts exactly four plain decimal parts from 0 to 255
 * and refuses everything around or instead of them.
 */
#include "platform/windows/Ipv4Text.h"
#include "support/TestRegistry.h"

#include <QTest>

class Ipv4TextTest : public QObject
{
    Q_OBJECT

private slots:
    void onlyTheStrictDottedQuadPasses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("strict");
        QTest::newRow("any") << "0.0.0.0" << true;
        QTest::newRow("gateway") << "10.8.0.1" << true;
        QTest::newRow("broadcast") << "255.255.255.255" << true;
        QTest::newRow("octet above 255") << "256.0.0.1" << false;
        // Some parsers read a leading zero as octal, so the same text could mean different
        // addresses to different programs.
        QTest::newRow("leading zero") << "10.08.0.1" << false;
        QTest::newRow("three parts") << "10.8.1" << false;
        QTest::newRow("five parts") << "10.8.0.1.5" << false;
        QTest::newRow("empty part") << "10..0.1" << false;
        QTest::newRow("sign") << "+10.8.0.1" << false;
        QTest::newRow("blank") << " 10.8.0.1" << false;
        // Passed on to a command, the tail could act as a further switch.
        QTest::newRow("a switch after it") << "10.8.0.1 -p" << false;
        QTest::newRow("a switch") << "-p" << false;
        QTest::newRow("host name") << "example.com" << false;
        QTest::newRow("ipv6") << "::1" << false;
        // Unicode counts these as digits too, so a general digit test would let them through.
        QTest::newRow("full-width digits") << QString::fromUtf8("１.２.３.４") << false;
        QTest::newRow("empty") << "" << false;
    }
    void onlyTheStrictDottedQuadPasses()
    {
        QFETCH(QString, text);
        QFETCH(bool, strict);
        QCOMPARE(Ipv4Text::isStrictDottedQuad(text), strict);
    }
};

QV_REGISTER_TEST(Ipv4TextTest)
#include "Ipv4TextTest.moc"
