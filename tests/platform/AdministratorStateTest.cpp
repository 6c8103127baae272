/*
 * Checks that AdministratorState answers false until it is set and then keeps its first value.
 */
#include "platform/AdministratorState.h"
#include "support/TestRegistry.h"

#include <QTest>

class AdministratorStateTest : public QObject
{
    Q_OBJECT

private slots:
    void falseUntilSetThenFixed()
    {
        // These checks must come before the first set: the state is static and outlives a test
        // object, so one function holds the sequence.
        QVERIFY(!AdministratorState::isSet());
        QVERIFY(!AdministratorState::hasAdministratorRights());
        QVERIFY(AdministratorState::set(true));
        QVERIFY(AdministratorState::hasAdministratorRights());
        QVERIFY(AdministratorState::runningAsAdministrator());
        QVERIFY(!AdministratorState::set(false)); // set once, never changed afterwards
        QVERIFY(AdministratorState::hasAdministratorRights());
        QVERIFY(AdministratorState::runningAsAdministrator());
    }
};

QV_REGISTER_TEST(AdministratorStateTest)
#include "AdministratorStateTest.moc"
