/*
 * Drives the reconnect logic with a scripted connect function in place of a real engine, and
 * checks which server ids it asks for, at what spacing and with what result. ScriptedConnect hands
 * out a coroutine that answers call by call from a list and records each call in the same object,
 * so a test reads the records once runTask has brought the coroutine to its end. Two tests drive
 * the attempts alone with one fixed server; the data-driven one also covers the choice of the
 * replacement server.
 */
#include "base/Console.h"
#include "providers/vpn/AutoReconnectService.h"
#include "support/ConsoleCapture.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"

#include <QElapsedTimer>
#include <QTest>
#include <stdexcept>

// Lets QList<Server> travel through the QVariant-based columns of the data table.
Q_DECLARE_METATYPE(Server)

// One reconnect cycle: the replacement server and the three spaced attempts.
class AutoReconnectServiceTest : public QObject
{
    Q_OBJECT

    static constexpr AutoReconnectService::Timings quick{Millis(30), Millis(90)};

    // The country code is lower case while the test asks for "JP", so a match also shows that the
    // comparison ignores case.
    static Server server(const QString& id, qint64 active, bool isActive = true)
    {
        return Server{.id = id, .name = "Node " + id, .countryCode = "jp", .isActive = isActive,
                      .activeConnections = active};
    }

    // Records the ids it was asked for and the time of each call; answers from the script.
    struct ScriptedConnect
    {
        QList<bool> answers; // a missing answer throws
        QStringList asked;
        QList<qint64> at;
        QElapsedTimer clock;

        // The returned lambda captures this and the clock restarts here, so the object must
        // outlive the run and hand out one function per run.
        AutoReconnectService::ConnectFunction function()
        {
            clock.start();
            return [this](Server target) -> QCoro::Task<bool> {
                asked.append(target.id);
                at.append(clock.elapsed());
                // The id is appended first, so this call's index is the size minus one. With two
                // answers the third call gets index 2, which is past the end, and throws.
                const int index = int(asked.size()) - 1;
                if (index >= answers.size())
                    throw std::runtime_error("engine refused");
                co_return answers.at(index);
            };
        }
    };

private slots:
    void init() { Console::setEcho(false); }

    void attemptsAreSpacedAndAThrowCountsAsFailed()
    {
        ConsoleCapture console(false);
        ScriptedConnect connect{.answers = {false, false}};
        QVERIFY(!runTask(AutoReconnectService::attemptReconnection(connect.function(), server("a", 1), quick)));
        QCOMPARE(connect.asked.size(), 3);
        // Only lower bounds are checked, because a busy machine can lengthen a wait but must not
        // shorten it.
        QVERIFY(connect.at[1] - connect.at[0] >= TestBounds::earliest(quick.beforeSecondAttempt));
        QVERIFY(connect.at[2] - connect.at[1] >= TestBounds::earliest(quick.beforeThirdAttempt));
        // The text says 10s although the wait here is 30 ms: the message does not follow the
        // timings passed in.
        QVERIFY(console.contains("[AutoReconnect] Waiting 10s before attempt 2..."));
        QVERIFY(console.contains("[AutoReconnect] Error on attempt 3: engine refused"));
        QVERIFY(console.contains("[AutoReconnect] All reconnection attempts failed"));
    }

    void secondAttemptSucceeds()
    {
        ScriptedConnect connect{.answers = {false, true}};
        QVERIFY(runTask(AutoReconnectService::attemptReconnection(connect.function(), server("a", 1), quick)));
        // A third call would have found no answer and thrown; two recorded ids show that the
        // attempts end at the first success.
        QCOMPARE(connect.asked.size(), 2);
    }

    void performChoosesWithinTheCountry_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("smart");
        QTest::addColumn<QList<Server>>("servers");
        QTest::addColumn<QStringList>("asked");
        const Server current = server("cur", 0);
        const QList<Server> three{server("x", 40), current, server("y", 5), server("z", 12)};
        // Without the current server the loads are y 5, z 12 and x 40, so the second lowest is z.
        QTest::newRow("smart: second least loaded") << true << true << three << QStringList{"z"};
        QTest::newRow("plain: first in list order") << true << false << three << QStringList{"x"};
        QTest::newRow("only the current server") << true << true << QList<Server>{current} << QStringList{};
        QTest::newRow("switched off") << false << true << three << QStringList{};
        // One server is inactive and the other is the current one, so nothing is left and connect
        // is not called.
        QTest::newRow("inactive skipped") << true << false << QList<Server>{server("off", 0, false), current}
                                          << QStringList{};
    }
    void performChoosesWithinTheCountry()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, smart);
        QFETCH(QList<Server>, servers);
        QFETCH(QStringList, asked);
        ScriptedConnect connect{.answers = {true}};
        const bool connected = runTask(
            AutoReconnectService::performAutoReconnect(enabled, servers, connect.function(), "JP", "cur", smart, quick));
        QCOMPARE(connect.asked, asked);
        // The script's one answer is true, so the result is true exactly when a server was asked.
        QCOMPARE(connected, !asked.isEmpty());
    }
};

QV_REGISTER_TEST(AutoReconnectServiceTest)
#include "AutoReconnectServiceTest.moc"
