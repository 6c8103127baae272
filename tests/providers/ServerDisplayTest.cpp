/*
 * Checks how server names are reduced to a base name, how servers sharing a base name are
 * numbered, and which server is offered as the least loaded. Labels build on the base name:
 * servers are grouped by it and ranked by id, so digits in the original name do not reach the
 * label. The least-loaded pick is random among light servers, so those tests seed the generator
 * and judge many draws instead of a single one.
 */
#include "providers/servers/ServerDisplay.h"
#include "support/TestRegistry.h"

#include <QSet>
#include <QTest>

// Display labels, base names and the least-loaded pick.
class ServerDisplayTest : public QObject
{
    Q_OBJECT

    static Server named(const QString& id, const QString& name, std::optional<QString> nameCn = std::nullopt)
    {
        return Server{.id = id, .name = name, .nameCn = nameCn};
    }

    // Load is judged by active against maximum connections, so the tests choose the two together:
    // 8 of 10 is a heavier load than 30 of 100.
    static Server loaded(const QString& id, qint64 active, qint64 max, bool isActive = true,
                         const QString& type = QStringLiteral("vless"))
    {
        return Server{.id = id, .isActive = isActive, .vpnType = type, .activeConnections = active,
                      .maxConnections = max};
    }

private slots:
    void baseName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("nameCn");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("base");
        QTest::newRow("trailing number") << "Hong Kong 1" << "" << false << "Hong Kong";
        QTest::newRow("chinese with blank") << "Hong Kong 1" << "香港 1" << true << "香港";
        QTest::newRow("full-width suffix") << "日本(普通)" << "" << false << "日本";
        // The opening bracket is full-width and the closing one is not; the two kinds may be mixed
        // in one suffix.
        QTest::newRow("mixed brackets") << "日本（普通)" << "" << false << "日本";
        QTest::newRow("number glued on") << "Japan1" << "" << false << "Japan";
        // The number goes first and the bracketed suffix it was hiding goes next, which leaves
        // "VIP".
        QTest::newRow("suffix then number") << "VIP (HK) 2" << "" << false << "VIP";
        // Stripping would leave nothing here, so the name is kept whole.
        QTest::newRow("only digits") << "123" << "" << false << "123";
        QTest::newRow("only a suffix") << "(test)" << "" << false << "(test)";
        QTest::newRow("chinese without nameCn") << "Tokyo 3" << "" << true << "Tokyo";
        // The Chinese name strips to nothing, so the plain name is used; that one strips to
        // nothing too and is therefore kept whole.
        QTest::newRow("chinese empty falls back to name") << "(x)" << "（y）" << true << "(x)";
    }
    void baseName()
    {
        QFETCH(QString, name);
        QFETCH(QString, nameCn);
        QFETCH(bool, chinese);
        QFETCH(QString, base);
        // An empty column stands for a server without a Chinese name.
        const auto cn = nameCn.isEmpty() ? std::nullopt : std::optional<QString>(nameCn);
        QCOMPARE(ServerDisplay::_base(named("1", name, cn), chinese), base);
    }

    void labelsRankByIdWithinBaseName()
    {
        // Ids 5 and 12 share the base "Hong Kong". As numbers 5 comes first and gets 1, and 12
        // gets 2, although its own name ends in 3.
        const QList<Server> servers{named("12", "Hong Kong 3"), named("5", "Hong Kong 1"), named("7", "Tokyo")};
        const auto labels = ServerDisplay::labels(servers, false);
        QCOMPARE(labels.size(), 3);
        QCOMPARE(labels.value("12"), QStringLiteral("Hong Kong 2"));
        QCOMPARE(labels.value("5"), QStringLiteral("Hong Kong 1"));
        QCOMPARE(labels.value("7"), QStringLiteral("Tokyo 1"));

        QVERIFY(ServerDisplay::labels({}, false).isEmpty());
        // Chinese labels join base and number without a blank, and a server alone in its group is
        // still numbered.
        QCOMPARE(ServerDisplay::labels({named("1", "Tokyo 3")}, true).value("1"), QStringLiteral("Tokyo1"));
    }

    void labelsCompareIdsNumericallyOnlyWhenBothAreNumbers_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("rankedFirst");
        QTest::newRow("9 before 10") << "10" << "9" << "9";
        // Compared as text "+3" would come first, since '+' sorts before '-'; as numbers -4 is the
        // smaller.
        QTest::newRow("signed numbers") << "+3" << "-4" << "-4";
        QTest::newRow("texts") << "b" << "a" << "a";
        QTest::newRow("upper before lower") << "a" << "Z" << "Z";
    }
    void labelsCompareIdsNumericallyOnlyWhenBothAreNumbers()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, rankedFirst);
        // "Paris" and "Paris 2" share a base name, so the ids alone decide the rank.
        const auto labels = ServerDisplay::labels({named(first, "Paris"), named(second, "Paris 2")}, false);
        QCOMPARE(labels.value(rankedFirst), QStringLiteral("Paris 1"));
    }

    void leastLoadedSkipsInactiveAndHysteria2()
    {
        QCOMPARE(ServerDisplay::leastLoaded({}), std::nullopt);
        // One server is inactive and the other is of the excluded type, so there is nothing to
        // offer and the result is empty.
        const QList<Server> unusable{loaded("1", 0, 10, false), loaded("2", 0, 10, true, "hysteria2")};
        QCOMPARE(ServerDisplay::leastLoaded(unusable), std::nullopt);

        // Without a connection limit a server counts as full.
        const QList<Server> servers{loaded("full", 0, 0), loaded("busy", 9, 10), loaded("idle", 8, 10),
                                    loaded("off", 0, 10, false)};
        ServerDisplay::seed(7);
        // The pick is random, so it is repeated: a single draw could miss a wrong candidate. Loads
        // of 80% and 90% are both acceptable here.
        for (int i = 0; i < 50; ++i) {
            const auto pick = ServerDisplay::leastLoaded(servers);
            QVERIFY(pick);
            QVERIFY2(pick->id == "idle" || pick->id == "busy", qPrintable(pick->id));
        }
    }

    void leastLoadedPicksEvenlyAmongTheLightest()
    {
        // The loads are 30%, 35% and 50%: the first two are close enough to share the picks, the
        // third is not.
        const QList<Server> servers{loaded("a", 30, 100), loaded("b", 35, 100), loaded("c", 50, 100)};
        ServerDisplay::seed(20261216);
        QHash<QString, int> counts;
        for (int i = 0; i < 2000; ++i)
            ++counts[ServerDisplay::leastLoaded(servers)->id];
        QCOMPARE(counts.value("c"), 0);
        // An even split gives about 1000 each with a standard deviation near 22, so a limit of 850
        // leaves wide room for chance.
        QVERIFY2(counts.value("a") > 850 && counts.value("b") > 850,
                 qPrintable(QStringLiteral("a=%1 b=%2").arg(counts.value("a")).arg(counts.value("b"))));
    }
};

QV_REGISTER_TEST(ServerDisplayTest)
#include "ServerDisplayTest.moc"
