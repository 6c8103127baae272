/*
 * Runs two Windows commands and picks one identifying value out of the text each prints. Both
 * readers take the same path: copy the runner, wait for the command, then hand its output to a
 * static parser that needs nothing but that text. No runner, a non-zero exit code and output
 * without a match all end as an empty optional, so a caller cannot tell these cases apart.
 */
#include "platform/windows/FingerprintSources.h"

#include "platform/CommandRunner.h"

#include <QRegularExpression>
#include <QStringList>
#include <array>

namespace {

// Adapters whose address says nothing lasting about the machine, and lines without a usable
// address: our own tunnel, hypervisors' switches, VPN taps, loopback, unplugged media.
constexpr std::array<const char*, 12> skippedAdapterTexts{
    "quorvia", "vethernet", "hyper-v", "virtual", "vmware", "vbox", "tap-", "tunnel", "loopback",
    "disconnected", "media disconnected", "n/a"};

// Searches the whole line, so a listed text in the connection's name skips the line just as one in
// the adapter's description does. The line is lowered but the list is not: an entry with a capital
// letter would never match.
bool namesASkippedAdapter(const QString& line)
{
    const QString lower = line.toLower();
    for (const char* text : skippedAdapterTexts)
        if (lower.contains(QLatin1String(text)))
            return true;
    return false;
}

} // namespace

FingerprintSources::FingerprintSources(std::shared_ptr<CommandRunner> runner) : _runner(std::move(runner)) {}

QCoro::Task<std::optional<QString>> FingerprintSources::readMachineGuid(Millis timeout) const
{
    // Taken before the first wait: the caller may drop this object while the command runs.
    const std::shared_ptr<CommandRunner> runner = _runner;
    if (!runner)
        co_return std::nullopt;
    const QStringList args{QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Cryptography"),
                           QStringLiteral("/v"), QStringLiteral("MachineGuid")};
    const CommandResult result = co_await runner->run(QStringLiteral("reg"), args, timeout);
    if (result.exitCode != 0)
        co_return std::nullopt;
    co_return machineGuidIn(result.stdOutText());
}

QCoro::Task<std::optional<QString>> FingerprintSources::readFirstPhysicalAddress(Millis timeout) const
{
    const std::shared_ptr<CommandRunner> runner = _runner;
    if (!runner)
        co_return std::nullopt;
    const QStringList args{QStringLiteral("/v"), QStringLiteral("/fo"), QStringLiteral("csv"), QStringLiteral("/nh")};
    const CommandResult result = co_await runner->run(QStringLiteral("getmac"), args, timeout);
    if (result.exitCode != 0)
        co_return std::nullopt;
    co_return firstPhysicalAddressIn(result.stdOutText());
}

std::optional<QString> FingerprintSources::machineGuidIn(const QString& regOutput)
{
    // The capture ends at the first character that is neither a hexadecimal digit nor a hyphen,
    // which leaves off the carriage return at the end of the line.
    static const QRegularExpression pattern(QStringLiteral("MachineGuid\\s+REG_SZ\\s+([0-9a-fA-F\\-]+)"));
    const QRegularExpressionMatch match = pattern.match(regOutput);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

std::optional<QString> FingerprintSources::firstPhysicalAddressIn(const QString& getmacOutput)
{
    static const QRegularExpression address(QStringLiteral("([0-9A-Fa-f]{2}[-:]){5}[0-9A-Fa-f]{2}"));
    for (const QString& rawLine : getmacOutput.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || namesASkippedAdapter(line))
            continue;
        const QRegularExpressionMatch match = address.match(line);
        // Both separators are accepted and brought to one form, so 0a:1b:2c:3d:4e:5f and
        // 0A-1B-2C-3D-4E-5F give the same text.
        if (match.hasMatch())
            return match.captured(0).toUpper().replace(QLatin1Char(':'), QLatin1Char('-'));
    }
    return std::nullopt;
}
