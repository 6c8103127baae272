/*
 * Checks the comparison of what the connect levels say, listed from the top down: two neighbours
 * that disagree are named in a sentence, and agreement gives no value. It is a pure table test
 * without shared state.
 */
#include "services/tunnel/ConnectionLevels.h"
#include "support/TestRegistry.h"

#include <QTest>

using Level = ConnectionLevels::Level;

// Lets QTest carry the list as a column type.
Q_DECLARE_METATYPE(QList<ConnectionLevels::Level>)

// The agreement of the connect levels between operations.
class ConnectionLevelsTest : public QObject
{
    Q_OBJECT

    static QList<Level> levels(bool controller, bool facade, bool tunnel, bool engine, bool engineBusy = false)
    {
        // Each entry is name, busy, connected; only the engine can be made busy here.
        return {{"controller", false, controller},
                {"facade", false, facade},
                {"tunnel", false, tunnel},
                {"engine", engineBusy, engine}};
    }

private slots:
    void violation_data()
    {
        QTest::addColumn<QList<Level>>("topDown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("all connected") << levels(true, true, true, true) << QString();
        QTest::newRow("all disconnected") << levels(false, false, false, false) << QString();
        QTest::newRow("the engine lost the tunnel below a connected service")
            << levels(true, true, true, false) << "tunnel says connected while engine says not connected";
        QTest::newRow("the controller missed a connect")
            << levels(false, true, true, true) << "controller says not connected while facade says connected";
        // The engine disagrees with the tunnel, but a busy level is still changing, so this is no
        // violation.
        QTest::newRow("a level below still busy") << levels(true, true, true, false, true) << QString();
    }

    void violation()
    {
        QFETCH(QList<Level>, topDown);
        QFETCH(QString, expected);
        // No violation becomes an empty text, which is what the agreeing rows expect.
        QCOMPARE(ConnectionLevels::violation(topDown).value_or(QString()), expected);
    }
};

QV_REGISTER_TEST(ConnectionLevelsTest)
#include "ConnectionLevelsTest.moc"
