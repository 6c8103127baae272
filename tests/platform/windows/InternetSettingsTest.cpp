/*
 * Exercises InternetSettings against a simulated Windows host: parsing what reg.exe prints,
 * reading through an exact registry reader, and writing and deleting through the reg command. The
 * asynchronous calls are run to their result with runTask. Tests with a _data slot run once for
 * each row of its table. Faults added to the host replace the answer of matching commands, which
 * lets timeouts, refusals and other languages be played without a real registry. The central
 * distinction is between a value that is absent and a read that failed, because only a value read
 * exactly can be written back.
 */
#include "platform/ConsoleDecoder.h"
#include "platform/RegistryReader.h"
#include "platform/windows/InternetSettings.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/windows/SimulatedWindows.h"

#include <QTest>

namespace {
const QString kKey = InternetSettings::key();
// Alone this lists the whole key; with " /v ProxyServer" appended it asks for one value. The
// second form begins with the first, so a fault meant for the listing alone has to be anchored at
// its end.
const QString kQueryLine = "reg query \"" + kKey + "\"";

// Answers every read with one value, as the Windows reader does from the stored bytes.
class FixedRegistryReader final : public RegistryReader
{
public:
    explicit FixedRegistryReader(Value value) : _value(std::move(value)) {}
    Value read(const QString& subKey, const QString&) const override
    {
        // Notes which sub key was asked for. The value name is ignored, so the answer is the same
        // for any name.
        lastSubKey = subKey;
        return _value;
    }
    // Mutable because read() is const; the test compares it after the read.
    mutable QString lastSubKey;

private:
    Value _value;
};
} // namespace

class InternetSettingsTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<SimulatedWindows> _host;

    SimulatedWindows& host() { return *_host; }
    // No reader is passed, so reads go through the simulated reg.exe. A new object on each call
    // loses nothing, as the values and recorded commands live in the shared host.
    InternetSettings settings() const { return InternetSettings(_host); }
    void set(const QString& name, const QString& type, const QString& data)
    {
        host().setRegistryValue(SimulatedWindows::internetSettingsKey(), name, {type, data});
    }

private slots:
    // A new host for each test and each data row keeps stored values, faults and recorded commands
    // from reaching the next one.
    void init() { _host = std::make_shared<SimulatedWindows>(); }
    // Fails a test that ran a command the simulation does not know, even when its own checks
    // passed.
    void cleanup() { QCOMPARE(host().unknownCommands(), QStringList()); }

    void readsValuesFromRegOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        // The comparison uses value_or(0), so 0 here also stands for a reading without a number.
        QTest::addColumn<qint64>("number");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("type"); // with data: what a restore writes back
        QTest::addColumn<QString>("data");
        // The heading reg.exe prints before the values: an empty line, then the full key. Value
        // lines follow, indented by four blanks.
        const QString head = "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n";
        const int found = int(InternetSettings::ReadStatus::found);
        const int absent = int(InternetSettings::ReadStatus::absent);
        // 0x1a is 1 * 16 + 10 = 26. Stopping at the first letter would give 1. The data to write
        // back is the decimal form, which setNumber() also passes to reg.exe.
        QTest::newRow("DWORD from its whole hex run") << head + "    ProxyEnable    REG_DWORD    0x1a\r\n\r\n" << "ProxyEnable" << found << qint64(26) << "" << "REG_DWORD" << "26";
        // No decimal digit follows the 0x prefix, so a pattern that looks for one there would miss
        // the value.
        QTest::newRow("DWORD led by a letter") << head + "    ProxyEnable    REG_DWORD    0xa\r\n" << "ProxyEnable" << found << qint64(10) << "" << "REG_DWORD" << "10";
        // 0xffffffff is 4294967295, which does not fit a signed 32-bit int; hence the qint64
        // column.
        QTest::newRow("largest DWORD") << head + "    ProxyEnable    REG_DWORD    0xffffffff\r\n" << "ProxyEnable" << found << qint64(4294967295) << "" << "REG_DWORD" << "4294967295";
        QTest::newRow("PAC URL with &") << head + "    AutoConfigURL    REG_SZ    http://pac.corp/p.pac?a=1&b=2\r\n"
                                        << "AutoConfigURL" << found << qint64(0) << "http://pac.corp/p.pac?a=1&b=2" << "REG_SZ" << "http://pac.corp/p.pac?a=1&b=2";
        // Registry value names ignore case, so asking for ProxyServer has to find proxyserver.
        QTest::newRow("name in another case") << head + "    proxyserver    REG_SZ    corp:8080\r\n" << "ProxyServer" << found << qint64(0) << "corp:8080" << "REG_SZ" << "corp:8080";
        // Empty and absent must stay apart: a restore writes an empty value back but has nothing
        // to write for an absent one.
        QTest::newRow("an empty text is there, empty") << head + "    ProxyOverride    REG_SZ    \r\n" << "ProxyOverride" << found << qint64(0) << "" << "REG_SZ" << "";
        // The line ends right after the type, without the blanks that normally separate it from
        // the data. It still counts as an empty text.
        QTest::newRow("an empty text without its blanks") << head + "    ProxyOverride    REG_SZ\r\n" << "ProxyOverride" << found << qint64(0) << "" << "REG_SZ" << "";
        // Four blanks separate type and data. Six stand here, so two belong to the data, as do the
        // two at the end. The data keeps them for an exact restore, while the text meant for use
        // is trimmed to corp:8080.
        QTest::newRow("blanks around a text are kept") << head + "    ProxyServer    REG_SZ      corp:8080  \r\n" << "ProxyServer" << found << qint64(0) << "corp:8080" << "REG_SZ" << "  corp:8080  ";
        // The variable stays unexpanded and the type is kept; expanding it here would make a
        // restore store one user's path as fixed text.
        QTest::newRow("a PAC script path to expand") << head + "    AutoConfigURL    REG_EXPAND_SZ    file://%USERPROFILE%\\pac.js\r\n" << "AutoConfigURL" << found << qint64(0) << "file://%USERPROFILE%\\pac.js" << "REG_EXPAND_SZ" << "file://%USERPROFILE%\\pac.js";
        // The stored type decides, not the name: a REG_SZ "1" is the text "1", and the number
        // compares as 0.
        QTest::newRow("ProxyEnable stored as text") << head + "    ProxyEnable    REG_SZ    1\r\n" << "ProxyEnable" << found << qint64(0) << "1" << "REG_SZ" << "1";
        // The value is followed by an empty line and a sub key line. That line starts with the
        // key's own path, so it is not taken for a continuation of the data, unlike the stray line
        // in "an empty line inside" below.
        QTest::newRow("the one named in a listing")
            << head + "    User Agent    REG_SZ    Mozilla/4.0 (compatible; MSIE 8.0; Win32)\r\n    ProxyOverride    REG_SZ    <local>\r\n"
                      "\r\n" + head.trimmed() + "\\ZoneMap\r\n"
            << "ProxyOverride" << found << qint64(0) << "<local>" << "REG_SZ" << "<local>";
        // The name itself holds a blank, so cutting the line at the first blank would look for a
        // value called User.
        QTest::newRow("a value with blanks in its name") << head + "    User Agent    REG_SZ    Mozilla/4.0 (x)\r\n" << "User Agent" << found << qint64(0) << "Mozilla/4.0 (x)" << "REG_SZ" << "Mozilla/4.0 (x)";
        // A listing that holds other values but not this one reads as absent. For a query by name
        // that exits with 0, read() judges the same kind of output as failed.
        QTest::newRow("not in the listing") << head + "    ProxyEnable    REG_DWORD    0x0\r\n" << "ProxyServer" << absent << qint64(0) << "" << "" << "";
        QTest::newRow("nothing but an error") << "ERROR: The system was unable to find the specified registry key or value.\r\n"
                                              << "ProxyServer" << absent << qint64(0) << "" << "" << "";
        // A line break inside the data shows as a line of its own, which no reading joins back.
        const int failed = int(InternetSettings::ReadStatus::failed);
        // After the value comes "*.corp", which is neither an indented value line nor a key line.
        // Returning "<local>" alone would let a restore write back a shortened value, so the whole
        // reading fails.
        QTest::newRow("a line break inside") << head + "    ProxyOverride    REG_SZ    <local>\r\n*.corp\r\n\r\n" << "ProxyOverride"
                                             << failed << qint64(0) << "" << "" << "";
        // An empty line normally ends the values of a key, so what comes after it has to be looked
        // at too before "<local>" can be taken as complete.
        QTest::newRow("an empty line inside") << head + "    ProxyOverride    REG_SZ    <local>\r\n\r\n*.corp\r\n\r\n" << "ProxyOverride"
                                              << failed << qint64(0) << "" << "" << "";
        // Only the value asked for has to be whole. The line after ProxyOverride is a proper value
        // line, and the break further down belongs to User Agent.
        QTest::newRow("a line break in another value of the listing")
            << head + "    ProxyOverride    REG_SZ    <local>\r\n    User Agent    REG_SZ    a\r\nb\r\n" << "ProxyOverride"
            << found << qint64(0) << "<local>" << "REG_SZ" << "<local>";
    }
    void readsValuesFromRegOutput()
    {
        QFETCH(QString, output);
        QFETCH(QString, name);
        QFETCH(int, status);
        QFETCH(qint64, number);
        QFETCH(QString, text);
        QFETCH(QString, type);
        QFETCH(QString, data);
        // A static function on plain text: no host or command takes part, so these rows test the
        // parsing alone.
        const InternetSettings::Reading reading = InternetSettings::readingIn(output, name);
        QCOMPARE(int(reading.status), status);
        QCOMPARE(reading.number.value_or(0), number);
        QCOMPARE(reading.text.value_or(QString()), text);
        QCOMPARE(reading.type, type);
        QCOMPARE(reading.data, data);
    }

    // Where the platform reads the registry exactly, reg.exe's console text is never read: the
    // value comes as it is stored, and one that cannot be written back exactly is a failed read.
    void anExactReaderAnswersInsteadOfRegExe_data()
    {
        // This is the status the reader reports; readStatus below is what InternetSettings is
        // expected to make of it.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("data");
        QTest::addColumn<int>("readStatus");
        QTest::addColumn<qint64>("number");
        QTest::addColumn<QString>("text");
        const int found = int(RegistryReader::Status::found);
        // The emoji lies outside the basic plane and takes two UTF-16 units in a QString, so the
        // row also covers surrogate pairs.
        const QString chinese = QString::fromUtf8("\u4e2d\u6587.example;caf\u00e9;\U0001F600");
        QTest::newRow("REG_SZ, Chinese and emoji")
            << found << "REG_SZ" << chinese << int(InternetSettings::ReadStatus::found) << qint64(0) << chinese;
        // The reader hands over the text as stored, with the variable still in it.
        QTest::newRow("REG_EXPAND_SZ unexpanded") << found << "REG_EXPAND_SZ" << "%USERPROFILE%\\p.pac"
                                                  << int(InternetSettings::ReadStatus::found) << qint64(0)
                                                  << "%USERPROFILE%\\p.pac";
        // Types that are neither a single text nor a number are still found, so that type and data
        // can be restored, but they give no text and no number. The literal holds a backslash and
        // a zero, not a NUL.
        QTest::newRow("REG_MULTI_SZ") << found << "REG_MULTI_SZ" << "a\\0b" << int(InternetSettings::ReadStatus::found)
                                      << qint64(0) << "";
        QTest::newRow("REG_BINARY") << found << "REG_BINARY" << "00E4FF" << int(InternetSettings::ReadStatus::found)
                                    << qint64(0) << "";
        // The reader gives the number in decimal, while reg.exe prints it in hex; both end up as
        // the same decimal data.
        QTest::newRow("REG_DWORD") << found << "REG_DWORD" << "4294967295" << int(InternetSettings::ReadStatus::found)
                                   << qint64(4294967295) << "";
        // Line breaks, tabs and blanks are data like any other character.
        for (const auto& [name, data] : QList<std::pair<const char*, QString>>{{"CR inside", "<local>\r*.corp"},
                                                                               {"LF inside", "<local>\n*.corp"},
                                                                               {"CR LF inside", "<local>\r\n*.corp"},
                                                                               {"a CR at the end", "a.corp\r"},
                                                                               {"a tab inside", "a.corp\t*.corp"},
                                                                               {"blanks around", "  *.corp  "}})
            QTest::addRow("REG_SZ, %s", name) << found << "REG_SZ" << data << int(InternetSettings::ReadStatus::found) << qint64(0)
                                              << data.trimmed();
        QTest::newRow("absent") << int(RegistryReader::Status::absent) << "" << "" << int(InternetSettings::ReadStatus::absent)
                                << qint64(0) << "";
        QTest::newRow("not exact") << int(RegistryReader::Status::failed) << "" << ""
                                   << int(InternetSettings::ReadStatus::failed) << qint64(0) << "";
    }
    void anExactReaderAnswersInsteadOfRegExe()
    {
        QFETCH(int, status);
        QFETCH(QString, type);
        QFETCH(QString, data);
        QFETCH(int, readStatus);
        QFETCH(qint64, number);
        QFETCH(QString, text);
        // Only a failed value carries an error text. It has to turn up again in the reading's own
        // error.
        RegistryReader::Value value{RegistryReader::Status(status), type, data,
                                    status == int(RegistryReader::Status::failed) ? "a type reg.exe cannot write back" : ""};
        auto reader = std::make_shared<FixedRegistryReader>(value);
        // Given both a host and a reader, reads have to use the reader. The host is passed only to
        // show that it stays idle.
        const InternetSettings exact(_host, reader);
        const InternetSettings::Reading reading = runTask(exact.read("ProxyOverride", std::chrono::milliseconds(1000)));
        QCOMPARE(int(reading.status), readStatus);
        // The reader gets the path without the root key in front.
        QCOMPARE(reader->lastSubKey, QString("Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"));
        // Holds for absent and failed values too: neither falls back to asking reg.exe.
        QCOMPARE(host().commands().size(), 0);
        if (reading.failed()) {
            QVERIFY(reading.error.contains("a type reg.exe cannot write back"));
            return;
        }
        // An absent value has nothing further to compare.
        if (reading.status != InternetSettings::ReadStatus::found)
            return;
        QCOMPARE(reading.type, type);
        QCOMPARE(reading.data, data);
        QCOMPARE(reading.number.value_or(0), number);
        // Text is trimmed and data is not: "  *.corp  " gives the text "*.corp", and "a.corp\r"
        // gives "a.corp".
        QCOMPARE(reading.text.value_or(QString()), text);
    }

    // What reg.exe's command line could not carry is found before anything is written.
    void aWriteRegExeCannotTakeIsFoundBeforehand_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("fits");
        QTest::newRow("a plain list") << "<local>;*.corp" << true;
        QTest::newRow("line breaks and a tab") << "<local>\r\n*.corp\t" << true;
        // A Windows command line holds at most 32,767 characters. 32,600 leave 167 for the rest of
        // the command; 32,700 leave 67, too few for the key path and the value name.
        QTest::newRow("32,600 characters") << QString(32600, 'a') << true;
        QTest::newRow("32,700 characters") << QString(32700, 'a') << false;
        QTest::newRow("40,000 characters") << QString(40000, 'a') << false;
        // A NUL ends a command line, so everything after it would be lost. It is added as a QChar
        // because a C string literal would stop there as well.
        QTest::newRow("a NUL inside") << QString("a") + QChar(u'\0') + "b" << false;
    }
    void aWriteRegExeCannotTakeIsFoundBeforehand()
    {
        QFETCH(QString, data);
        QFETCH(bool, fits);
        // Static and without a host, so a caller can ask before changing anything. No value means
        // that the write fits.
        const std::optional<QString> problem = InternetSettings::writeProblem("ProxyOverride", "REG_SZ", data);
        QCOMPARE(!problem.has_value(), fits);
        // A write declared to fit is also carried out, so the check and the write cannot drift
        // apart unnoticed. A refused one must at least give a reason.
        if (fits)
            QVERIFY(runTask(settings().setValue("ProxyOverride", "REG_SZ", data, std::chrono::milliseconds(1000))).succeeded);
        else
            QVERIFY(!problem->isEmpty());
    }

    // reg.exe shows a character outside the console code page replaced: that is no value to
    // write back.
    void replacedCharactersInRegOutputAreAFailedRead()
    {
        set("ProxyOverride", "REG_SZ", QString("caf") + QChar(QChar::ReplacementCharacter) + ".example");
        // The query itself succeeds and its line parses well, so only the replacement character in
        // the data gives the loss away.
        const InternetSettings::Reading reading = runTask(settings().read("ProxyOverride", std::chrono::milliseconds(1000)));
        QVERIFY(reading.failed());
        QVERIFY2(reading.error.contains("could not be read exactly"), qPrintable(reading.error));
    }

    void aQuerySucceedingWithoutTheValueIsAFailedRead_data()
    {
        QTest::addColumn<QString>("output");
        QTest::newRow("no output") << "";
        // These outputs end their lines with a bare line feed instead of CR LF.
        QTest::newRow("only the key") << "\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\n\n";
        QTest::newRow("another value") << "\nHKEY_CURRENT_USER\\x\n    ProxyEnable    REG_DWORD    0x1\n";
    }
    void aQuerySucceedingWithoutTheValueIsAFailedRead()
    {
        QFETCH(QString, output);
        set("ProxyServer", "REG_SZ", "corp:8080");
        // The value is stored, but the fault hides it behind exit code 0. Success without the
        // value contradicts itself, so reporting it as absent would be a guess.
        host().addFault(kQueryLine + " /v ProxyServer", {.exitCode = 0, .outputText = output});
        const InternetSettings::Reading reading = runTask(settings().read("ProxyServer", 2000ms));
        QVERIFY(reading.failed());
        QVERIFY(!reading.text);
    }

    void aMissingValueIsToldApartFromAFailedQuery_data()
    {
        QTest::addColumn<bool>("chinese");
        // Both empty means no fault: the host answers in its own words.
        QTest::addColumn<QString>("faultOut"); // with faultErr, replaces the per-value answer (exit 1)
        QTest::addColumn<QString>("faultErr");
        QTest::addColumn<bool>("keyListingFails");
        QTest::addColumn<int>("status");
        // Whether the whole key was queried as a second step. That is expected only when the
        // message of the first query is not recognized.
        QTest::addColumn<bool>("listedTheKey");
        const int absent = int(InternetSettings::ReadStatus::absent);
        const int failed = int(InternetSettings::ReadStatus::failed);
        QTest::newRow("English") << false << "" << "" << false << absent << false;
        QTest::newRow("Chinese, GBK") << true << "" << "" << false << absent << false;
        // Wine prints the message on standard output, so looking at standard error alone would
        // miss it.
        QTest::newRow("Wine, on standard output")
            << false << "\nreg: Unable to find the specified registry value\n" << "" << false << absent << false;
        // The German message is not recognized. The key can then be listed, and a listing without
        // ProxyServer proves the value absent.
        QTest::newRow("another language: the key listing decides")
            << false << "" << "FEHLER: Das System kann den angegebenen Registrierungsschlüssel oder Wert nicht finden."
            << false << absent << true;
        // Exit code 1 is the same as for a missing value. As the listing is refused too, nothing
        // proves absence and the read fails.
        QTest::newRow("refused, and the key cannot be listed")
            << false << "" << "ERROR: Access is denied." << true << failed << true;
    }
    void aMissingValueIsToldApartFromAFailedQuery()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, faultOut);
        QFETCH(QString, faultErr);
        QFETCH(bool, keyListingFails);
        QFETCH(int, status);
        QFETCH(bool, listedTheKey);
        if (chinese) {
            host().setLanguage(SimulatedWindows::Language::Chinese);
            // The output arrives as GBK bytes, so it has to be decoded before the Chinese message
            // can be recognized.
            host().setGbkOutput(true);
        }
        if (!faultOut.isEmpty() || !faultErr.isEmpty())
            host().addFault(kQueryLine + " /v ProxyServer", {.exitCode = 1, .outputText = faultOut, .errorText = faultErr});
        // The key is escaped because its backslashes mean something in a pattern. The closing $
        // keeps this fault off the query with " /v ProxyServer" behind the key.
        if (keyListingFails)
            host().addFault(QRegularExpression("^" + QRegularExpression::escape(kQueryLine) + "$"),
                            {.exitCode = 1, .errorText = faultErr});

        const InternetSettings::Reading reading = runTask(settings().read("ProxyServer", 2000ms));
        QCOMPARE(int(reading.status), status);
        // Compares a whole command line, so the query for the single value does not count as a
        // listing.
        QCOMPARE(host().commandLines().contains(kQueryLine), listedTheKey);
        if (reading.failed())
            QVERIFY(reading.error.contains("Access is denied"));
    }

    void aQueryThatTimesOutFailsWithoutMore()
    {
        host().addFault(kQueryLine + " /v ProxyEnable", {.hang = true});
        const InternetSettings::Reading reading = runTask(settings().read("ProxyEnable", 100ms));
        QVERIFY(reading.failed());
        QCOMPARE(reading.error, "reg timed out");
        // One command only: after a timeout the key is not listed, which would make the caller
        // wait a second time.
        QCOMPARE(host().commands().size(), 1);
    }

    void writesPassEveryValueAsPlainArgumentText()
    {
        // The ampersand, quotes and bar would all have a meaning in a command shell. They must
        // reach the argument list unchanged, without added escapes.
        const QString pac = "http://pac.corp/proxy.pac?user=a&b=\"c\"|d";
        QVERIFY(runTask(settings().setText("AutoConfigURL", pac, 2000ms)).succeeded);
        QVERIFY(runTask(settings().setText("ProxyOverride", "<local>", 2000ms)).succeeded);
        QVERIFY(runTask(settings().setNumber("ProxyEnable", 26, 2000ms)).succeeded);
        QCOMPARE(host().commands().at(0).args,
                 (QStringList{"add", kKey, "/v", "AutoConfigURL", "/t", "REG_SZ", "/d", pac, "/f"}));
        // Index 2 is the third write. The number travels as decimal text under REG_DWORD.
        QCOMPARE(host().commands().at(2).args,
                 (QStringList{"add", kKey, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "26", "/f"}));
        const auto values = host().internetSettings();
        QCOMPARE(values.value("AutoConfigURL").data, pac);
        QCOMPARE(values.value("ProxyOverride").data, "<local>");
        // Compares type and data together, so a number stored as text would fail here.
        QCOMPARE(values.value("ProxyEnable"), (SimRegistryValue{"REG_DWORD", "26"}));
    }

    void deletingAMissingValueSucceeds_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("faultText");
        QTest::newRow("English") << false << "";
        QTest::newRow("Chinese") << true << "";
        // The message is not recognized, so remove() has to find out by a read whether the value
        // is gone.
        QTest::newRow("another language, confirmed by a read") << false << "FEHLER: nicht gefunden.";
    }
    void deletingAMissingValueSucceeds()
    {
        QFETCH(bool, chinese);
        QFETCH(QString, faultText);
        if (chinese)
            host().setLanguage(SimulatedWindows::Language::Chinese);
        // Matches only the delete; the read that follows it still gets the host's real answer.
        if (!faultText.isEmpty())
            host().addFault("reg delete", {.exitCode = 1, .errorText = faultText});
        const InternetSettings::Write deleted = runTask(settings().remove("AutoConfigURL", 2000ms));
        QVERIFY(deleted.succeeded);
        // The exit code is passed on as reg.exe gave it. Success means that the value is not there
        // afterwards, not that the code is 0.
        QCOMPARE(deleted.exitCode, 1);
    }

    void aFailedWriteOrDeleteIsNoSuccess()
    {
        set("ProxyServer", "REG_SZ", "corp:8080");
        // Delete and add fail in different ways, one by hanging and one by a refusal, so that both
        // kinds of error text are checked.
        host().addFault("reg delete", {.hang = true});
        host().addFault("reg add", {.exitCode = 1, .errorText = "ERROR: Access is denied."});
        const InternetSettings::Write deleted = runTask(settings().remove("ProxyServer", 100ms));
        QVERIFY(!deleted.succeeded);
        QCOMPARE(deleted.error, "reg timed out");
        const InternetSettings::Write added = runTask(settings().setNumber("ProxyEnable", 1, 2000ms));
        QVERIFY(!added.succeeded);
        QVERIFY(added.error.contains("Access is denied"));
        // A refused delete of a value that is still there stays a failure.
        host().clearFaults();
        // Here the delete returns at once with code 1, as it does for a missing value. What tells
        // the two apart is that ProxyServer still exists.
        host().addFault("reg delete", {.exitCode = 1, .errorText = "ERROR: Access is denied."});
        QVERIFY(!runTask(settings().remove("ProxyServer", 2000ms)).succeeded);
        QCOMPARE(host().internetSettings().value("ProxyServer").data, "corp:8080");
    }
};

// The class is declared in a .cpp file, so the generated .moc has to be included after it.
QV_REGISTER_TEST(InternetSettingsTest)
#include "InternetSettingsTest.moc"
