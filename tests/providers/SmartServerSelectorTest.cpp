/*
 * Checks how one server of a country is chosen by its number of active connections, both for a
 * reconnect that must leave the current server and for a plain n-th least loaded pick. The tests
 * build short Server lists in memory, pass them to SmartServerSelector and compare the id of the
 * answer. Nothing has to be set up beyond silencing the console echo.
 */
#include "base/Console.h"
#include "providers/servers/SmartServerSelector.h"
#include "support/ConsoleCapture.h"
#include "support/TestRegistry.h"

#include <QTest>

Q_DECLARE_METATYPE(Server)

// The choice of servers of one country by their load.
class SmartServerSelectorTest : public QObject
{
    Q_OBJECT

    static Server server(const QString& id, qint64 active, const QString& code = "jp", bool isActive = true)
    {
        return Server{.id = id, .name = "Node " + id, .countryCode = code, .isActive = isActive,
                      .activeConnections = active};
    }

    // Turns an empty optional into the text "none", so a data row can state "no server chosen" in
    // the same column as an id.
    static QString idOf(const std::optional<Server>& server) { return server ? server->id : QStringLiteral("none"); }

private slots:
    void init() { Console::setEcho(false); }

    void reconnectServer_data()
    {
        QTest::addColumn<QList<Server>>("servers");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("chosen");
        const Server current = server("cur", 1);
        // The current server has the lowest load, 1, but is left out. The others in order are b 5,
        // c 12, a 40, and the second of them is taken. "JP" also has to match the servers' "jp".
        QTest::newRow("5/12/40 picks 12")
            << QList<Server>{server("a", 40), current, server("b", 5), server("c", 12)} << "JP" << "cur" << "c";
        QTest::newRow("one other") << QList<Server>{current, server("b", 50)} << "jp" << "cur" << "b";
        QTest::newRow("only the current") << QList<Server>{current} << "JP" << "cur" << "none";
        QTest::newRow("inactive never")
            << QList<Server>{current, server("idle", 0, "jp", false), server("b", 9)} << "JP" << "cur" << "b";
        QTest::newRow("other country") << QList<Server>{current, server("b", 3, "hk")} << "JP" << "cur" << "none";
        // An empty code matches no server; it does not stand for every country.
        QTest::newRow("empty code") << QList<Server>{current, server("b", 3)} << "" << "cur" << "none";
        QTest::newRow("empty list") << QList<Server>{} << "JP" << "cur" << "none";
    }
    void reconnectServer()
    {
        QFETCH(QList<Server>, servers);
        QFETCH(QString, code);
        QFETCH(QString, current);
        QFETCH(QString, chosen);
        QCOMPARE(idOf(SmartServerSelector::getReconnectServer(servers, code, current)), chosen);
    }

    void nthLeastLoaded()
    {
        const QList<Server> servers{server("busy", 30), server("calm", 2), server("off", 0, "JP", false)};
        // Two servers are active, so rank 3 is past the end and falls back to the last one, busy
        // with 30. Ranks count from 1, which is why 0 gives none below.
        QCOMPARE(idOf(SmartServerSelector::getNthLeastLoadedServerByCountry(servers, "JP", 3, "")), QStringLiteral("busy"));
        QCOMPARE(idOf(SmartServerSelector::getNthLeastLoadedServerByCountry(servers, "JP", 1, "")), QStringLiteral("calm"));
        QCOMPARE(idOf(SmartServerSelector::getNthLeastLoadedServerByCountry(servers, "JP", 0, "")), QStringLiteral("none"));
        QCOMPARE(idOf(SmartServerSelector::getLeastLoadedServerByCountry(servers, "Jp")), QStringLiteral("calm"));
        QCOMPARE(idOf(SmartServerSelector::getLeastLoadedServerByCountry(servers, "")), QStringLiteral("none"));
    }
};

QV_REGISTER_TEST(SmartServerSelectorTest)
#include "SmartServerSelectorTest.moc"
