/*
 * Pins how a stored provider value and two custom addresses become a primary and secondary
 * resolver pair, and which providers the fixed list offers. The rows of pairFor_data run through
 * pairFor one at a time; where no provider or custom primary applies, the expected pair is that of
 * googlePair.
 */
#include "models/DnsProviders.h"
#include "support/TestRegistry.h"

#include <QTest>

// Lets addColumn, the row stream and QFETCH carry a DnsServerPair, which they handle through Qt's
// meta-type system.
Q_DECLARE_METATYPE(DnsServerPair)

// The pair of resolver addresses a stored DNS provider value stands for.
class DnsProvidersTest : public QObject
{
    Q_OBJECT

private slots:
    void pairFor_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("customPrimary");
        QTest::addColumn<QString>("customSecondary");
        QTest::addColumn<DnsServerPair>("pair");
        const DnsServerPair google = DnsProviders::googlePair();
        QTest::newRow("google") << "google" << "" << "" << google;
        QTest::newRow("cloudflare") << "cloudflare" << "" << "" << DnsServerPair{"1.1.1.1", "1.0.0.1"};
        QTest::newRow("quad9") << "quad9" << "" << "" << DnsServerPair{"9.9.9.9", "149.112.112.112"};
        // Blanks around a custom address are cut before it is used.
        QTest::newRow("custom, both") << "custom" << " 10.0.0.53 " << "10.0.0.54" << DnsServerPair{"10.0.0.53", "10.0.0.54"};
        // A lone primary is kept and only the secondary is borrowed from the fallback pair.
        QTest::newRow("custom, primary only") << "custom" << "10.0.0.53" << "" << DnsServerPair{"10.0.0.53", google.secondary};
        QTest::newRow("custom, none") << "custom" << "" << "" << google;
        QTest::newRow("auto") << "auto" << "" << "" << google;
        QTest::newRow("unknown") << "mydns" << "" << "" << google;
    }

    void pairFor()
    {
        QFETCH(QString, provider);
        QFETCH(QString, customPrimary);
        QFETCH(QString, customSecondary);
        QFETCH(DnsServerPair, pair);
        QCOMPARE(DnsProviders::pairFor(provider, customPrimary, customSecondary), pair);
    }

    void theDialogsProvidersInOrder()
    {
        QStringList values;
        for (const DnsProvider& provider : DnsProviders::all())
            values.append(provider.value);
        // The comparison covers order as well as content, so reordering the list fails here.
        QCOMPARE(values, (QStringList{"google", "cloudflare", "opendns", "quad9"}));
        QCOMPARE(DnsProviders::find("opendns")->primary, QString("208.67.222.222"));
        // "custom" has no fixed addresses, so find gives nothing for it although pairFor accepts
        // it.
        QVERIFY(!DnsProviders::find("custom"));
    }
};

QV_REGISTER_TEST(DnsProvidersTest)
#include "DnsProvidersTest.moc"
