/*
 * Checks the administrator test and the elevated restart of AdminUtils against a simulated Windows
 * host, so no real PowerShell or consent prompt is involved. Each test sets the host's rights or
 * adds a fault, calls AdminUtils, and then looks at the answer and the recorded commands. The host
 * is shared by the whole class, which is why cleanup resets it.
 */
#include "platform/AdminUtils.h"
#include "platform/windows/Elevation.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QTest>

// Before its first use in a table: a declaration after it is ill-formed, which the optimised build reports.
Q_DECLARE_METATYPE(SimulatedWindows::CommandFault)

class AdminUtilsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    SimulatedWindows& host() { return _platform->host(); }

private slots:
    void initTestCase() { _platform = TestPlatform::install(); }

    // Qt Test runs this after each test function and each data row, including failed ones, so a
    // fault or a lost administrator right does not leak into the next.
    void cleanup()
    {
        host().clearFaults();
        host().clearCommands();
        host().setAdministrator(true);
    }

    void theMachineSaysWhetherWeAreAdministrator()
    {
        host().setAdministrator(true);
        QVERIFY(AdminUtils::isRunningAsAdministrator());
        host().setAdministrator(false);
        QVERIFY(!AdminUtils::isRunningAsAdministrator());
        const auto& command = host().commands().last();
        QCOMPARE(command.name, QStringLiteral("powershell"));
        QVERIFY(command.synchronous);
        QCOMPARE(command.args, Elevation::administratorCheckArguments());
        QVERIFY(host().unknownCommands().isEmpty());
    }

    void onlyTrueWithExitZeroIsAdministrator_data()
    {
        QTest::addColumn<SimulatedWindows::CommandFault>("fault");
        QTest::addColumn<bool>("expected");
        // Builds a fault for a command that does run, with a chosen exit code and output. The
        // start failure and the hang are set up separately because they give no such answer.
        auto answer = [](int code, const QString& out) {
            SimulatedWindows::CommandFault f;
            f.exitCode = code;
            f.outputText = out;
            return f;
        };
        SimulatedWindows::CommandFault noStart;
        noStart.failToStart = true;
        SimulatedWindows::CommandFault hang;
        hang.hang = true;
        QTest::newRow("True CRLF") << answer(0, "True\r\n") << true;
        QTest::newRow("False") << answer(0, "False\r\n") << false;
        QTest::newRow("empty") << answer(0, "") << false;
        // The output alone is not enough: with exit code 1 even True counts as no administrator.
        QTest::newRow("True but exit 1") << answer(1, "True\r\n") << false;
        QTest::newRow("start failure") << noStart << false;
        QTest::newRow("hang") << hang << false;
    }

    void onlyTrueWithExitZeroIsAdministrator()
    {
        QFETCH(SimulatedWindows::CommandFault, fault);
        QFETCH(bool, expected);
        host().addFault(QStringLiteral("powershell -NoProfile -Command"), fault);
        QCOMPARE(AdminUtils::isRunningAsAdministrator(), expected);
    }

    void theElevatedRestartQuotesThePathForPowerShellAlone()
    {
        // The path holds a space, an apostrophe, an ampersand and percent signs. Inside PowerShell
        // single quotes only the apostrophe needs treatment, by doubling it, so the other
        // characters must arrive unchanged.
        const QString path = QStringLiteral("C:\\Users\\O'Brien & Co\\100%\\Quorvia.exe");
        QVERIFY(runTask(AdminUtils::restartElevated(path, AdminUtils::Timings())));
        const auto& command = host().commands().last();
        QCOMPARE(command.name, QStringLiteral("powershell"));
        QCOMPARE(command.args,
                 (QStringList{"-ExecutionPolicy", "Bypass", "-Command",
                              "Start-Process -FilePath 'C:\\Users\\O''Brien & Co\\100%\\Quorvia.exe' -Verb RunAs"}));
        QVERIFY(host().unknownCommands().isEmpty());
    }

    void aRefusedPromptOrAnEmptyPathAnswersFalse()
    {
        SimulatedWindows::CommandFault refused;
        refused.exitCode = 1;
        refused.errorText = QStringLiteral("The operation was canceled by the user.");
        // The text names just the opening arguments of the restart command, so the path need not
        // be repeated here.
        host().addFault(QStringLiteral("powershell -ExecutionPolicy Bypass"), refused);
        QVERIFY(!runTask(AdminUtils::restartElevated(QStringLiteral("C:\\Q\\Quorvia.exe"), AdminUtils::Timings())));
        // The refused attempt is cleared from the record, so the empty list below shows that an
        // empty path starts no command.
        host().clearCommands();
        QVERIFY(!runTask(AdminUtils::restartElevated(QString(), AdminUtils::Timings())));
        QVERIFY(host().commands().isEmpty());
    }
};

QV_REGISTER_TEST(AdminUtilsTest)
#include "AdminUtilsTest.moc"
