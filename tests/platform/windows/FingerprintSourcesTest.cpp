/*
 * Checks how the machine GUID and the first physical network address are read from the output of
 * reg and getmac. Some tests go through a simulated Windows host that answers the commands and
 * records them, others hand text straight to the static parsers. Each test and data row gets a new
 * host from init(), and cleanup() fails it if the host met a command it does not know. Whatever
 * goes wrong, the expected answer is an empty optional.
 */
#include "platform/windows/FingerprintSources.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedWindows.h"

#include <QTest>

class FingerprintSourcesTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<SimulatedWindows> _host;

    SimulatedWindows& host() { return *_host; }
    // Builds a new reader for each call on the shared host, so nothing is carried over between two
    // reads.
    FingerprintSources sources() const { return FingerprintSources(_host); }

private slots:
    void init() { _host = std::make_shared<SimulatedWindows>(); }
    // Runs after each data row as well, so a command line that no longer matches the simulation
    // fails even where the test expects no value.
    void cleanup() { QCOMPARE(host().unknownCommands(), QStringList()); }

    void readsTheMachineGuidAndTheFirstPhysicalAddress_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("English console") << false;
        QTest::newRow("Chinese console, GBK") << true;
    }
    void readsTheMachineGuidAndTheFirstPhysicalAddress()
    {
        QFETCH(bool, chinese);
        // The Chinese row changes both the words and the byte encoding of the console, and the
        // values read must stay the same.
        if (chinese) {
            host().setLanguage(SimulatedWindows::Language::Chinese);
            host().setGbkOutput(true);
        }
        host().setMachineGuid("4C4C4544-0042-3510-8052-b4c04f4e3232");
        QCOMPARE(runTask(sources().readMachineGuid(500ms)), QString("4C4C4544-0042-3510-8052-b4c04f4e3232"));
        QCOMPARE(runTask(sources().readFirstPhysicalAddress(500ms)), QString("00-1A-2B-3C-4D-5E"));
        // Pins the exact command lines and their order: one command for each value, with no
        // retries.
        QCOMPARE(host().commandLines(), (QStringList{R"(reg query HKLM\SOFTWARE\Microsoft\Cryptography /v MachineGuid)",
                                                     "getmac /v /fo csv /nh"}));
        // The caller's timeout has to reach the command unchanged.
        QCOMPARE(host().commands().first().timeout, 500ms);
    }

    void aFailingOrHangingCommandGivesNothing_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("hang");
        QTest::newRow("reg fails") << "reg" << false;
        QTest::newRow("reg hangs") << "reg" << true;
        QTest::newRow("getmac fails") << "getmac" << false;
        QTest::newRow("getmac hangs") << "getmac" << true;
    }
    void aFailingOrHangingCommandGivesNothing()
    {
        QFETCH(QString, program);
        QFETCH(bool, hang);
        SimulatedWindows::CommandFault fault;
        // A hanging command gets no exit code or text here; the 100 ms timeout below has to end
        // it.
        fault.hang = hang;
        if (!hang) {
            // A failure whose text would still parse: the exit code alone decides.
            fault.exitCode = 1;
            // Holds a well-formed line for each of the two parsers, so either value would be found
            // if the exit code were ignored.
            fault.outputText = "MachineGuid    REG_SZ    11111111-2222-3333-4444-555555555555\n"
                               "\"Ethernet\",\"Intel\",\"AA-BB-CC-DD-EE-FF\",\"\\Device\\Tcpip_{X}\"\n";
        }
        host().addFault(program, fault);
        const std::optional<QString> value = program == "reg" ? runTask(sources().readMachineGuid(100ms))
                                                              : runTask(sources().readFirstPhysicalAddress(100ms));
        QVERIFY(!value);
    }

    void aMissingGuidGivesNothing()
    {
        // With no GUID set on the host the read must give nothing, not an empty string.
        host().setMachineGuid("");
        QVERIFY(!runTask(sources().readMachineGuid(500ms)));
    }

    void noRunnerGivesNothing()
    {
        // A null host must be noticed before a command is run, and both reads then end without a
        // value.
        const FingerprintSources none(nullptr);
        QVERIFY(!runTask(none.readMachineGuid(100ms)));
        QVERIFY(!runTask(none.readFirstPhysicalAddress(100ms)));
    }

    void theGuidIsTakenFromRegOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("guid");
        QTest::newRow("reg query answer")
            << "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n"
               "    MachineGuid    REG_SZ    4c4c4544-0042-3510-8052-B4C04F4E3232\r\n\r\n"
            << "4c4c4544-0042-3510-8052-B4C04F4E3232";
        // The columns may be parted by a single tab as well as by runs of blanks, and the value
        // need not have the shape of a GUID.
        QTest::newRow("tab separated") << "MachineGuid\tREG_SZ\tabc-123" << "abc-123";
        // The wanted name is only the beginning of this one, so the name has to match as a whole.
        QTest::newRow("another value") << "    MachineGuidBackup    REG_SZ    abc\r\n" << "";
        // The name fits but the type is not REG_SZ, so its data is not taken.
        QTest::newRow("another type") << "    MachineGuid    REG_BINARY    00ff\r\n" << "";
        QTest::newRow("error text") << "ERROR: The system was unable to find the specified registry key or value." << "";
        QTest::newRow("empty") << "" << "";
    }
    void theGuidIsTakenFromRegOutput()
    {
        QFETCH(QString, output);
        QFETCH(QString, guid);
        // The rows write "no value" as an empty string, and value_or() brings the missing result
        // to the same form.
        QCOMPARE(FingerprintSources::machineGuidIn(output).value_or(QString()), guid);
    }

    void theFirstQualifyingGetmacLineGivesTheAddress_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("address");
        // Addresses come out in one form whatever the input: 00:1a:2b:3c:4d:5e becomes
        // 00-1A-2B-3C-4D-5E.
        QTest::newRow("colons and lower case") << R"("Ethernet","Intel","00:1a:2b:3c:4d:5e","\Device\Tcpip_{X}")"
                                               << "00-1A-2B-3C-4D-5E";
        // The first line has a valid address, but its last column says the medium is disconnected,
        // so the second line gives the answer.
        QTest::newRow("media disconnected skipped")
            << "\"Wi-Fi\",\"Intel Wireless\",\"AA-BB-CC-DD-EE-01\",\"Media disconnected\"\r\n"
               "\"Ethernet\",\"Intel\",\"AA-BB-CC-DD-EE-02\",\"\\Device\\Tcpip_{X}\"\r\n"
            << "AA-BB-CC-DD-EE-02";
        // N/A in the last column rules a line out too, and the blank line in between must not end
        // the search.
        QTest::newRow("N/A column skipped") << "\"Bluetooth\",\"BT PAN\",\"AA-BB-CC-DD-EE-03\",\"N/A\"\r\n"
                                               "\r\n"
                                               "\"Ethernet 2\",\"Realtek\",\"aa-bb-cc-dd-ee-04\",\"\\Device\\Tcpip_{Y}\""
                                            << "AA-BB-CC-DD-EE-04";
        // The tunnel's address is well formed and its last column is the same as that of the LAN
        // line, so only its names can rule it out.
        QTest::newRow("our own tunnel skipped") << "\"Quorvia-tun\",\"Wintun\",\"02-00-00-00-00-01\",\"x\"\n"
                                                   "\"LAN\",\"Intel\",\"10-20-30-40-50-60\",\"x\""
                                                << "10-20-30-40-50-60";
        QTest::newRow("hypervisor switch skipped")
            << "\"vEthernet (Default Switch)\",\"Hyper-V Virtual Ethernet Adapter\",\"00-15-5D-01-02-03\",\"x\"\n"
               "\"Ethernet\",\"Intel\",\"00-1A-2B-3C-4D-5E\",\"x\""
            << "00-1A-2B-3C-4D-5E";
        // A line whose third column is no address is not a match, and with no other line the
        // result is empty.
        QTest::newRow("no address on a line") << "\"LAN\",\"Intel\",\"none\",\"x\"" << "";
        QTest::newRow("empty") << "" << "";
    }
    void theFirstQualifyingGetmacLineGivesTheAddress()
    {
        QFETCH(QString, output);
        QFETCH(QString, address);
        QCOMPARE(FingerprintSources::firstPhysicalAddressIn(output).value_or(QString()), address);
    }
};

QV_REGISTER_TEST(FingerprintSourcesTest)
#include "FingerprintSourcesTest.moc"
