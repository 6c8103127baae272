/*
 * Reads, writes and deletes single values under one per-user registry key while keeping "absent"
 * strictly apart from "could not be read". A read asks the registry reader if there is one;
 * otherwise it queries reg.exe for the value and, when the refusal is not understood, lists the
 * whole key. The setters only build arguments and share write, while remove may read the value
 * again to learn whether it is gone. The coroutines copy the runner before they wait, and
 * follow-up steps run on a temporary object instead of this one.
 */
#include "platform/windows/InternetSettings.h"

#include "platform/CommandRunner.h"
#include "platform/PlatformContext.h"
#include "platform/RegistryReader.h"
#include "platform/windows/SystemToolPath.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const QString regProgram = QStringLiteral("reg");

// What reg.exe prints for a missing value: Windows in English ("ERROR: The system was unable
// to find the specified registry key or value."), in Chinese ("系统找不到指定的注册表项或值"),
// and Wine ("reg: Unable to find the specified registry value").
const QStringList notFoundPhrases{QStringLiteral("unable to find"), QStringLiteral("cannot find"),
                                  QStringLiteral("the system was unable to find"), QStringLiteral("找不到")};

// Tests the time-out and the failed start first, because the exit code says something only about a
// command that ran to its end. The text of both outputs is folded onto one line for the message.
QString failureText(const CommandResult& result)
{
    if (result.timedOut)
        return QStringLiteral("reg timed out");
    if (result.failedToStart)
        return QStringLiteral("reg could not be started: ") + result.stdErrText().trimmed();
    const QString text = (result.stdErrText() + QLatin1Char(' ') + result.stdOutText()).simplified();
    return QStringLiteral("reg exited with code %1%2").arg(result.exitCode).arg(text.isEmpty() ? QString() : ": " + text);
}

InternetSettings::Reading failedReading(QString error)
{
    InternetSettings::Reading reading;
    reading.status = InternetSettings::ReadStatus::failed;
    reading.error = std::move(error);
    return reading;
}

// Tells an answer given by reg.exe itself from a command that never started or was cut short. Only
// the former may be searched for a "not found" message.
bool endedOnItsOwn(const CommandResult& result)
{
    return !result.timedOut && !result.failedToStart;
}

// A failed reading with one more fact: the value exists, but its exact data cannot be had or
// written back. Callers that test only failed() treat both kinds alike.
InternetSettings::Reading inexactReading(QString error)
{
    InternetSettings::Reading reading = failedReading(std::move(error));
    reading.inexact = true;
    return reading;
}

} // namespace

QString InternetSettings::key()
{
    return QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
}

// With no platform installed the reader is null, and reads then go through reg.exe.
InternetSettings::InternetSettings(std::shared_ptr<CommandRunner> runner)
    : InternetSettings(std::move(runner), PlatformContext::isInstalled() ? PlatformContext::current().registryReader : nullptr)
{
}

InternetSettings::InternetSettings(std::shared_ptr<CommandRunner> runner, std::shared_ptr<RegistryReader> reader)
    : _runner(std::move(runner)), _reader(std::move(reader))
{
}

InternetSettings::Reading InternetSettings::readingOf(const QString& name, const QString& type, const QString& data)
{
    // The stored data as it stands: a line break or a blank at either end is part of it.
    Reading reading;
    reading.status = ReadStatus::found;
    reading.type = type;
    reading.data = data;
    if (type == QLatin1String("REG_DWORD")) {
        bool ok = false;
        // Decimal is expected here, unlike the hexadecimal text that readingIn parses. The range
        // is that of 32 unsigned bits, so 4294967295 passes while 4294967296 and -1 give a failed
        // reading.
        const qint64 number = data.toLongLong(&ok);
        if (!ok || number < 0 || number > 0xFFFFFFFFll)
            return failedReading(QStringLiteral("%1 holds a REG_DWORD that cannot be read: %2").arg(name, data));
        reading.number = number;
    } else if ((type == QLatin1String("REG_SZ") || type == QLatin1String("REG_EXPAND_SZ")) && !data.trimmed().isEmpty()) {
        reading.text = data.trimmed();
    }
    // Other types are found as well, with type and data filled but number and text empty. A blank
    // string likewise has data but no text.
    return reading;
}

// Builds the same argument list as setValue, so that the check covers the command line that would
// really be run. The two must be changed together.
std::optional<QString> InternetSettings::writeProblem(const QString& name, const QString& type, const QString& data)
{
    return SystemToolPath::commandLineProblem(regProgram, {QStringLiteral("add"), key(), QStringLiteral("/v"), name,
                                                           QStringLiteral("/t"), type, QStringLiteral("/d"), data,
                                                           QStringLiteral("/f")});
}

InternetSettings::Reading InternetSettings::readingIn(const QString& regOutput, const QString& name)
{
    // "    ProxyEnable    REG_DWORD    0x1": four blanks, the name (which may hold blanks), four
    // blanks, the type, four blanks and the data as stored, to the end of the line.
    static const QRegularExpression exactLine(QStringLiteral("^ {4}(.+?) {4}(REG_[A-Z_]+)(?: {4}(.*)| *)$"));
    // Output laid out otherwise: the data trimmed.
    static const QRegularExpression looseLine(QStringLiteral("^\\s*(.+?)\\s+(REG_[A-Z_]+)(?:\\s+(.*))?$"));
    static const QRegularExpression hexRun(QStringLiteral("^0x([0-9a-fA-F]+)"));
    Reading reading;
    reading.status = ReadStatus::absent;
    QStringList lines = regOutput.split(QLatin1Char('\n'));
    // Without this the carriage return of each Windows line end would become part of the captured
    // data.
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    // A line counts as a value line under either layout; the scan below needs this to know where
    // the wanted value's data ends.
    const auto isValueLine = [](const QString& line) { return exactLine.match(line).hasMatch() || looseLine.match(line).hasMatch(); };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1String("HKEY_")))
            continue;
        // The exact layout goes first because it keeps blanks around the data. The loose one would
        // swallow leading blanks as part of the gap.
        QRegularExpressionMatch match = exactLine.match(line);
        if (!match.hasMatch())
            match = looseLine.match(line);
        // Registry value names ignore case, so "proxyenable" finds ProxyEnable. The whole name is
        // compared, which keeps ProxyServer from matching a longer name that starts with it.
        if (!match.hasMatch() || match.captured(1).trimmed().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // Up to the next value or key, a line that is neither is the rest of this value's data.
        for (qsizetype next = i + 1; next < lines.size(); ++next) {
            const QString following = lines.at(next).trimmed();
            if (following.startsWith(QLatin1String("HKEY_")) || isValueLine(lines.at(next)))
                break;
            // Blank lines are passed over, since reg.exe also prints them around its listing. Any
            // other text here belongs to the value, so returning only its first line would pass
            // off cut data as the whole.
            if (!following.isEmpty())
                return inexactReading(QStringLiteral("%1 holds a line break, which reg.exe's listing cannot show exactly").arg(name));
        }
        const QString type = match.captured(2);
        QString data = match.captured(3);
        if (type == QLatin1String("REG_DWORD")) {
            bool ok = false;
            const qint64 number = hexRun.match(data.trimmed()).captured(1).toLongLong(&ok, 16);
            if (!ok || number > 0xFFFFFFFFll)
                return reading; // data no write could give back
            reading.number = number;
            // The data is kept in decimal so that it has the same form as the reader's answer and
            // can go back through setValue: "0x1f" becomes number 31 and data "31".
            data = QString::number(number);
        } else if ((type == QLatin1String("REG_SZ") || type == QLatin1String("REG_EXPAND_SZ")) && !data.trimmed().isEmpty()) {
            reading.text = data.trimmed();
        }
        reading.status = ReadStatus::found;
        reading.type = type;
        reading.data = data;
        return reading;
    }
    return reading;
}

bool InternetSettings::saysNotFound(const CommandResult& result)
{
    // Both outputs are searched, and in lower case, so the phrases in the list must be lower case
    // too.
    const QString text = (result.stdErrText() + QLatin1Char('\n') + result.stdOutText()).toLower();
    for (const QString& phrase : notFoundPhrases)
        if (text.contains(phrase))
            return true;
    return false;
}

QCoro::Task<InternetSettings::Reading> InternetSettings::read(QString name, Millis timeout) const
{
    if (_reader) {
        // The section call drops the leading "HKCU" and passes "Software\Microsoft\..." on. The
        // timeout plays no part on this path.
        const RegistryReader::Value value = _reader->read(key().section(QLatin1Char('\\'), 1), name);
        if (value.status == RegistryReader::Status::absent) {
            Reading absent;
            absent.status = ReadStatus::absent;
            co_return absent;
        }
        if (value.status == RegistryReader::Status::failed) {
            const QString error = QStringLiteral("%1 could not be read exactly: %2").arg(name, value.error);
            co_return value.notWritableBack ? inexactReading(error) : failedReading(error);
        }
        co_return readingOf(name, value.type, value.data);
    }
    // From here on nothing uses this object's members after the wait, so it may be gone by the
    // time the command ends.
    Reading reading = co_await readFromRegExe(name, timeout);
    // reg.exe writes in the console code page: a character it cannot show arrives replaced.
    if (reading.status == ReadStatus::found && reading.data.contains(QChar::ReplacementCharacter))
        co_return inexactReading(QStringLiteral("%1 could not be read exactly: reg.exe's output replaced characters the "
                                               "console code page cannot show")
                                    .arg(name));
    co_return reading;
}

QCoro::Task<InternetSettings::Reading> InternetSettings::readFromRegExe(QString name, Millis timeout) const
{
    // Taken before the first wait: the caller may drop this object while the command runs.
    const std::shared_ptr<CommandRunner> runner = _runner;
    if (!runner)
        co_return failedReading(QStringLiteral("No command runner"));
    const QStringList args{QStringLiteral("query"), key(), QStringLiteral("/v"), name};
    const CommandResult result = co_await runner->run(regProgram, args, timeout);
    if (result.succeeded()) {
        const Reading reading = readingIn(result.stdOutText(), name);
        // The query succeeded, so the value should have been in the answer. Reporting it as absent
        // could lead a caller to delete a setting that exists.
        if (reading.status == ReadStatus::absent)
            co_return failedReading(QStringLiteral("reg query of %1 succeeded without naming the value").arg(name));
        co_return reading;
    }
    if (!endedOnItsOwn(result))
        co_return failedReading(failureText(result));
    if (saysNotFound(result)) {
        Reading absent;
        absent.status = ReadStatus::absent;
        co_return absent;
    }
    // The temporary lives until the awaited read is done, whatever happens to this object. The
    // second command gets the full timeout again, so a read can take up to about twice the time
    // given.
    co_return co_await InternetSettings(runner).readFromKeyListing(name, timeout);
}

// Decides between absent and failed without looking at any message: a key that can be listed but
// does not name the value means absent, and a listing that fails means a failed read. The caller
// has already made sure there is a runner.
QCoro::Task<InternetSettings::Reading> InternetSettings::readFromKeyListing(QString name, Millis timeout) const
{
    const std::shared_ptr<CommandRunner> runner = _runner;
    const QStringList args{QStringLiteral("query"), key()};
    const CommandResult listing = co_await runner->run(regProgram, args, timeout);
    if (!listing.succeeded())
        co_return failedReading(failureText(listing));
    co_return readingIn(listing.stdOutText(), name);
}

QCoro::Task<InternetSettings::Write> InternetSettings::setNumber(QString name, qint64 value, Millis timeout) const
{
    // The "/f" makes reg.exe overwrite an existing value without asking; without it the command
    // would wait for an answer.
    return write({QStringLiteral("add"), key(), QStringLiteral("/v"), name, QStringLiteral("/t"), QStringLiteral("REG_DWORD"),
                  QStringLiteral("/d"), QString::number(value), QStringLiteral("/f")},
                 timeout);
}

QCoro::Task<InternetSettings::Write> InternetSettings::setText(QString name, QString text, Millis timeout) const
{
    return write({QStringLiteral("add"), key(), QStringLiteral("/v"), name, QStringLiteral("/t"), QStringLiteral("REG_SZ"),
                  QStringLiteral("/d"), text, QStringLiteral("/f")},
                 timeout);
}

QCoro::Task<InternetSettings::Write> InternetSettings::setValue(QString name, QString type, QString data, Millis timeout) const
{
    return write({QStringLiteral("add"), key(), QStringLiteral("/v"), name, QStringLiteral("/t"), type, QStringLiteral("/d"), data,
                  QStringLiteral("/f")},
                 timeout);
}

// Takes the arguments by value, so the coroutine owns them while the command runs and the setters
// can return its task directly.
QCoro::Task<InternetSettings::Write> InternetSettings::write(QStringList args, Millis timeout) const
{
    const std::shared_ptr<CommandRunner> runner = _runner;
    Write outcome;
    if (!runner) {
        outcome.error = QStringLiteral("No command runner");
        co_return outcome;
    }
    const CommandResult result = co_await runner->run(regProgram, args, timeout);
    outcome.exitCode = result.exitCode;
    outcome.succeeded = result.succeeded();
    if (!outcome.succeeded)
        outcome.error = failureText(result);
    co_return outcome;
}

QCoro::Task<InternetSettings::Write> InternetSettings::remove(QString name, Millis timeout) const
{
    const std::shared_ptr<CommandRunner> runner = _runner;
    Write outcome;
    if (!runner) {
        outcome.error = QStringLiteral("No command runner");
        co_return outcome;
    }
    const QStringList args{QStringLiteral("delete"), key(), QStringLiteral("/v"), name, QStringLiteral("/f")};
    const CommandResult result = co_await runner->run(regProgram, args, timeout);
    // The exit code stays that of the delete command even where the outcome below turns into a
    // success, so succeeded is the field to test.
    outcome.exitCode = result.exitCode;
    // Deleting a value that is not there leaves what was wanted.
    outcome.succeeded = result.succeeded() || (endedOnItsOwn(result) && saysNotFound(result));
    if (!outcome.succeeded && endedOnItsOwn(result)) {
        // reg.exe refused with a message that was not recognised, perhaps in another display
        // language. Reading the value settles it: only a sure "absent" counts as deleted, and a
        // failed read leaves the removal failed.
        const Reading left = co_await InternetSettings(runner).read(name, timeout);
        outcome.succeeded = left.status == ReadStatus::absent;
    }
    if (!outcome.succeeded)
        outcome.error = failureText(result);
    co_return outcome;
}
