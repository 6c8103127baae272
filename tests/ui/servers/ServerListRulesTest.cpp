/*
 * Checks the rules that decide what the server tab shows and does, with no controller or screen
 * involved. Most tests build a few servers with the server() helper, pass them with a Query
 * through ServerListRules::entries, and compare the ids that come back, so both membership and
 * order count. The others cover labels, tap outcomes, the smart choice, card texts and image
 * addresses, each a plain function of its arguments.
 */
#include "support/ConsoleCapture.h"
#include "support/TestRegistry.h"
#include "ui/servers/ServerListRules.h"

#include <QTest>

// Lets VpnStatus be a column type for QTest::addColumn and QFETCH. It has to stand at global scope
// and before its first use in a column.
Q_DECLARE_METATYPE(VpnStatus)

// The server tab's entries for a search, tier, sort and grouping, its card texts and what a
// tap on a card leads to.
class ServerListRulesTest : public QObject
{
    Q_OBJECT

    static Server server(const QString& id, const QString& name, const QString& country, bool premium,
                         qint64 active = 0, qint64 max = 100, qint64 ping = 0)
    {
        // The code is the first two letters of the country in small letters, so "Japan" gives
        // "ja", which is not its ISO code. Tests that depend on a real country code must set it
        // themselves.
        return Server{.id = id, .name = name, .countryCode = country.left(2).toLower(), .city = "", .country = country,
                      .ping = ping, .isPremium = premium, .vpnType = "vless", .activeConnections = active,
                      .maxConnections = max};
    }

    static QStringList ids(const QList<Server>& servers)
    {
        QStringList list;
        for (const Server& s : servers)
            list.append(s.id);
        return list;
    }

private slots:
    void theSearch_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("found");
        // Server 1 matches by its name. Server 3 is called Osaka and is found only through its
        // city, "tokyo".
        QTest::newRow("name and city") << "tok" << QStringList{"1", "3"};
        QTest::newRow("country") << "JAPAN" << QStringList{"1", "3"};
        // Server 1 has a Chinese name containing this text, and it is still not found.
        QTest::newRow("chinese name is not searched") << "东京" << QStringList{};
        // The leading space is part of the search, and no field holds a space followed by "tok".
        QTest::newRow("not trimmed") << " tok" << QStringList{};
        QTest::newRow("empty keeps all") << "" << QStringList{"1", "2", "3"};
    }

    void theSearch()
    {
        QFETCH(QString, search);
        Server tokyo = server("1", "Tokyo 01", "Japan", false);
        tokyo.nameCn = QStringLiteral("东京01");
        Server paris = server("2", "Paris 01", "France", false);
        Server osaka = server("3", "Osaka 01", "Japan", false);
        osaka.city = "tokyo";
        ServerListRules::Query query;
        query.search = search;
        // With "none" the matches stay in the order of the list, so the expected ids can be
        // written in that order.
        query.sortBy = "none";
        QTEST(ids(ServerListRules::entries({tokyo, paris, osaka}, query)), "found");
    }

    void theSortKeepsPremiumFirst_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("sortBy");
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QStringList>("order");
        // 1: free 50/100, 2: free 30/40, 3: premium 10/100, 4: premium 0 of 0 (full), 5: free 10/100
        QTest::newRow("load ascending") << "all" << "load" << true << QStringList{"3", "4", "5", "1", "2"};
        // Descending turns the order round within each tier, not across them. Premium: 4, counted
        // as full because its maximum is 0, then 3 at 10%. Free: 2 at 75%, 1 at 50%, 5 at 10%.
        QTest::newRow("load descending keeps premium first") << "all" << "load" << false << QStringList{"4", "3", "2", "1", "5"};
        QTest::newRow("premium only descending") << "premium" << "load" << false << QStringList{"4", "3"};
        QTest::newRow("free only") << "free" << "load" << true << QStringList{"5", "1", "2"};
        // Capitals come before small letters in code order, so among the free servers "Beta" (2)
        // precedes "beta" (5), and "zeta" (1) is last.
        QTest::newRow("name is case-sensitive") << "all" << "name" << true << QStringList{"3", "4", "2", "5", "1"};
        // Premium pings are 10 and 20, free ones 30, 50 and 90. The tier still comes before the
        // ping.
        QTest::newRow("ping") << "all" << "ping" << true << QStringList{"4", "3", "5", "2", "1"};
        // A sort key that is not known causes no error: the tiers are split and each keeps the
        // order of the list.
        QTest::newRow("unknown key keeps the tiers' order") << "all" << "speed" << true
                                                            << QStringList{"3", "4", "1", "2", "5"};
    }

    void theSortKeepsPremiumFirst()
    {
        QFETCH(QString, filter);
        QFETCH(QString, sortBy);
        QFETCH(bool, ascending);
        const QList<Server> servers = {server("1", "zeta", "A", false, 50, 100, 90),
                                       server("2", "Beta", "B", false, 30, 40, 50),
                                       server("3", "Alpha", "C", true, 10, 100, 20),
                                       server("4", "Gamma", "D", true, 0, 0, 10),
                                       server("5", "beta", "E", false, 10, 100, 30)};
        const QList<Server> copy = servers;
        ServerListRules::Query query;
        query.filter = filter;
        query.sortBy = sortBy;
        query.ascending = ascending;
        QTEST(ids(ServerListRules::entries(servers, query)), "order");
        QCOMPARE(ids(servers), ids(copy)); // the list handed in keeps its order
    }

    void groupingShowsOneEntryPerCountry()
    {
        ConsoleCapture console(false);
        Server inactive = server("9", "Berlin 01", "Germany", false);
        // An inactive server gives its country no entry, so Germany must be missing from the
        // result.
        inactive.isActive = false;
        const QList<Server> servers = {server("1", "Tokyo 01", "Japan", false, 10), server("2", "Tokyo 02", "Japan", false, 5),
                                       server("3", "Paris 01", "France", false), server("4", "Zurich 01", "Zland", true),
                                       inactive};
        ServerListRules::Query query;
        query.groupByCountry = true;
        query.sortBy = "name";
        query.ascending = false; // the sort changes nothing of the grouped order
        const QList<Server> entries = ServerListRules::entries(servers, query);
        QStringList countries;
        for (const Server& s : entries)
            countries.append(s.country);
        // The premium country leads. By name descending, Japan would come before France, so this
        // order also shows that the query's sort is not applied to groups.
        QCOMPARE(countries, (QStringList{"Zland", "France", "Japan"}));
        // Japan's entry adds up the connections of its two servers, 10 + 5 = 15.
        QCOMPARE(entries.last().activeConnections, qint64(15));
    }

    void labelsAreNumberedOverTheWholeList()
    {
        const QList<Server> servers = {server("1", "Tokyo 01", "Japan", false), server("2", "Tokyo 02", "Japan", false)};
        // Labels are made from the full list and looked up by id. Numbering the filtered list
        // instead would give server 2 another label as soon as a search hides server 1.
        const auto labels = ServerListRules::labels(servers, false);
        ServerListRules::Query query;
        query.search = "02";
        const QList<Server> shown = ServerListRules::entries(servers, query);
        QCOMPARE(ids(shown), QStringList{"2"});
        QCOMPARE(labels.value("2"), QString("Tokyo 2"));
    }

    void whatATapLeadsTo_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("premiumUser");
        QTest::addColumn<VpnStatus>("status");
        QTest::addColumn<QString>("connectedId");
        QTest::addColumn<int>("outcome");
        using O = ServerListRules::TapOutcome;
        // The tapped server is the connected one, yet the tier is checked first: a free user gets
        // the premium notice instead of going home.
        QTest::newRow("hysteria 2 for a free user") << "hysteria2" << false << VpnStatus::connected << "7" << int(O::premiumRequired);
        QTest::newRow("hysteria 2 for premium") << "hysteria2" << true << VpnStatus::disconnected << "" << int(O::connectDialog);
        QTest::newRow("the connected server goes home") << "vless" << false << VpnStatus::connected << "7" << int(O::showHome);
        QTest::newRow("another server switches") << "vless" << false << VpnStatus::connected << "8" << int(O::switchDialog);
        // A connected state without a known server is treated like another server, since there is
        // no id to match the tapped one.
        QTest::newRow("connected, none recorded") << "vless" << false << VpnStatus::connected << "" << int(O::switchDialog);
        // The id matches here, but going home needs the connected state; while still connecting, a
        // tap gives the connect dialog.
        QTest::newRow("connecting offers a connect") << "vless" << false << VpnStatus::connecting << "7" << int(O::connectDialog);
    }

    void whatATapLeadsTo()
    {
        QFETCH(QString, type);
        QFETCH(bool, premiumUser);
        QFETCH(VpnStatus, status);
        QFETCH(QString, connectedId);
        Server tapped = server("7", "Tokyo 01", "Japan", false);
        tapped.vpnType = type;
        VpnViewState vpn;
        vpn.status = status;
        // An empty column leaves connectedServer unset, which differs from a server with an empty
        // id.
        if (!connectedId.isEmpty())
            vpn.connectedServer = server(connectedId, "x", "Japan", false);
        QTEST(int(ServerListRules::tapOutcome(tapped, premiumUser, vpn)), "outcome");
    }

    void theSmartChoiceOffersTheLeastLoadedOfTheCountry()
    {
        ConsoleCapture console(false);
        const Server tapped = server("1", "Tokyo 01", "Japan", false, 90);
        // Server 2 has 5 connections against 90 for the tapped one. Server 3 has none at all, but
        // it is in France and must not be offered.
        const QList<Server> all = {tapped, server("2", "Tokyo 02", "Japan", false, 5), server("3", "Paris", "France", false)};
        QCOMPARE(ServerListRules::offeredServer(tapped, all, true, true).id, QString("2"));
        // Both flags must be true for another server to be offered; with either one false the
        // tapped server is kept.
        QCOMPARE(ServerListRules::offeredServer(tapped, all, true, false).id, QString("1"));
        QCOMPARE(ServerListRules::offeredServer(tapped, all, false, true).id, QString("1"));
        QVERIFY(!ServerListRules::storesPreferredCountry(true, false));
    }

    void theCardsTexts()
    {
        Server vless = server("1", "Tokyo 01", "Japan", false, 12, 200);
        vless.nameCn = QStringLiteral("东京01");
        QCOMPARE(ServerListRules::cardTitle(vless, QString("Tokyo 1"), false), QString("Tokyo 1 (Smart Routing)"));
        // The Chinese suffix uses full-width brackets without a space before them. A label that is
        // given wins over the server's Chinese name, which appears only when there is no label, as
        // in the next check.
        QCOMPARE(ServerListRules::cardTitle(vless, QString("Tokyo 1"), true), QString("Tokyo 1（支持智能分流）"));
        QCOMPARE(ServerListRules::cardTitle(vless, std::nullopt, true), QString("东京01（支持智能分流）"));
        Server hysteria = vless;
        // Only the type differs from the server above, so the suffix is shown to depend on it.
        hysteria.vpnType = "hysteria2";
        QCOMPARE(ServerListRules::cardTitle(hysteria, QString("Tokyo 1"), false), QString("Tokyo 1"));
        QCOMPARE(ServerListRules::connectionStatus(vless, false), QString("Online: 12/200"));
        QCOMPARE(ServerListRules::connectionStatus(vless, true), QString("在线人数：12/200"));
    }

    void imagesLoadOverHttpsOnly_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("https") << "https://cdn.example.com/jp.png" << true;
        QTest::newRow("http") << "http://cdn.example.com/jp.png" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("empty") << "" << false;
        // The right scheme is not enough: three slashes leave the host empty, and the address is
        // refused.
        QTest::newRow("no host") << "https:///jp.png" << false;
    }

    void imagesLoadOverHttpsOnly()
    {
        QFETCH(QString, url);
        // Compares only whether a source comes back, so a refused address has to give an empty
        // one.
        QTEST(!ServerListRules::imageSource(url).isEmpty(), "loaded");
        QVERIFY(ServerListRules::imageSource(std::nullopt).isEmpty());
    }
};

QV_REGISTER_TEST(ServerListRulesTest)
#include "ServerListRulesTest.moc"
