/*
 * Checks how servers are gathered into country groups and how one representative stands for each
 * group. Grouping drops inactive servers and orders each group by active connections, so its first
 * server is the least busy one. The representative takes its identity from the first server it is
 * given and its connection figures from the sum of them all. The list of representatives is then
 * ordered with premium ones first and by country name after that.
 */
#include "providers/servers/ServerGroupingUtil.h"
#include "support/ConsoleCapture.h"
#include "support/TestRegistry.h"

#include <QTest>
#include <stdexcept>

// Lets QList<Server> be used as a column type in the data table.
Q_DECLARE_METATYPE(Server)

// Country groups and their representatives.
class ServerGroupingUtilTest : public QObject
{
    Q_OBJECT

    static Server server(const QString& id, const QString& code, const QString& country, qint64 active,
                         bool premium = false, bool isActive = true)
    {
        // Each server allows 100 connections, so a representative's maximum shows how many servers
        // were summed.
        return Server{.id = id, .name = "Node " + id, .countryCode = code, .country = country,
                      .isActive = isActive, .isPremium = premium, .activeConnections = active,
                      .maxConnections = 100};
    }

private slots:
    void groupsActiveServersByCodeLeastBusyFirst()
    {
        const QList<Server> servers{server("1", "JP", "Japan", 40), server("2", "AT", "Austria", 5),
                                    server("3", "JP", "Japan", 3), server("4", "JP", "Japan", 1, false, false),
                                    server("5", "", "Nowhere", 0)};
        const auto groups = ServerGroupingUtil::groupServersByCountry(servers);
        QCOMPARE(groups.size(), 3);
        // Groups keep the order in which their codes first appear: JP comes before AT although AT
        // is first in the alphabet.
        QCOMPARE(groups[0].first, QStringLiteral("JP"));
        QCOMPARE(groups[0].second.size(), 2);
        // Server 3 with 3 connections precedes server 1 with 40; server 4 has just 1 but is
        // inactive and left out.
        QCOMPARE(groups[0].second[0].id, QStringLiteral("3"));
        QCOMPARE(groups[1].first, QStringLiteral("AT"));
        // Servers without a country code are kept, in a group of their own under the empty code.
        QCOMPARE(groups[2].first, QString());

        // A country with inactive servers only gets no group at all, so a group is not empty.
        QVERIFY(ServerGroupingUtil::groupServersByCountry({server("9", "JP", "Japan", 0, false, false)}).isEmpty());
    }

    void representativeCarriesTheCountrysTotals()
    {
        ConsoleCapture console(false);
        auto first = server("3", "JP", "Japan", 3);
        first.nameCn = QStringLiteral("日本");
        // The sums are 3 + 40 = 43 active and 100 + 100 = 200 maximum; id and Chinese name come
        // from the first server.
        const auto representative = ServerGroupingUtil::createRepresentativeServer({first, server("1", "JP", "Japan", 40)});
        QCOMPARE(representative.id, QStringLiteral("3"));
        QCOMPARE(representative.activeConnections, 43);
        QCOMPARE(representative.maxConnections, 200);
        QCOMPARE(representative.nameCn, std::optional<QString>(QStringLiteral("日本")));
        QVERIFY(console.contains("[ServerGrouping] Total connections: 43 / 200 (across 2 servers)"));

        try {
            // An empty list has no first server to copy from, so the call must throw.
            ServerGroupingUtil::createRepresentativeServer({});
            QFAIL("an empty list was accepted");
        } catch (const std::invalid_argument& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Cannot create representative server from empty list"));
        }
    }

    void representativesPremiumFirstThenByCountry_data()
    {
        QTest::addColumn<QList<Server>>("servers");
        QTest::addColumn<QStringList>("countries");
        // By name alone Austria would lead; the premium flag outranks the name.
        QTest::newRow("premium Zambia first")
            << QList<Server>{server("1", "AT", "Austria", 0), server("2", "ZM", "Zambia", 0, true)}
            << QStringList{"Zambia", "Austria"};
        QTest::newRow("free countries by name")
            << QList<Server>{server("1", "CL", "Chile", 0), server("2", "AT", "Austria", 0)}
            << QStringList{"Austria", "Chile"};
        // Names compare by character code, where 'Z' comes before 'a'.
        QTest::newRow("upper case before lower case")
            << QList<Server>{server("1", "a", "alpha", 0), server("2", "Z", "Zulu", 0)} << QStringList{"Zulu", "alpha"};
        QTest::newRow("inactive only") << QList<Server>{server("1", "AT", "Austria", 0, false, false)} << QStringList{};
    }
    void representativesPremiumFirstThenByCountry()
    {
        QFETCH(QList<Server>, servers);
        QFETCH(QStringList, countries);
        ConsoleCapture console(false);
        QStringList got;
        for (const Server& representative : ServerGroupingUtil::getRepresentativeServers(servers))
            got.append(representative.country);
        QCOMPARE(got, countries);
    }
};

QV_REGISTER_TEST(ServerGroupingUtilTest)
#include "ServerGroupingUtilTest.moc"
