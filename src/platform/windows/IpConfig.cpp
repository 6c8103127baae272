/*
 * Runs ipconfig and takes its printed listing apart. The two commands share one static coroutine
 * and return its raw result, while the parsers are separate and work on text handed to them. A
 * caller can cut a listing into sections or blocks and then search a section for its gateway or
 * IPv4 addresses.
 */
#include "platform/windows/IpConfig.h"

#include "platform/CommandRunner.h"

#include <QRegularExpression>

namespace {
const QString ipconfigProgram = QStringLiteral("ipconfig");
} // namespace

IpConfig::IpConfig(std::shared_ptr<CommandRunner> runner) : _runner(std::move(runner)) {}

QCoro::Task<CommandResult> IpConfig::show(Millis timeout) const
{
    return runIpconfig(_runner, QStringList(), timeout);
}

QCoro::Task<CommandResult> IpConfig::flushDns(Millis timeout) const
{
    QStringList args;
    args << QStringLiteral("/flushdns");
    return runIpconfig(_runner, std::move(args), timeout);
}

// Static, with the runner passed by value, so a running command does not depend on the IpConfig
// object that started it.
QCoro::Task<CommandResult> IpConfig::runIpconfig(std::shared_ptr<CommandRunner> runner, QStringList args, Millis timeout)
{
    if (!runner)
        co_return CommandResult::failure(QStringLiteral("No command runner"));
    co_return co_await runner->run(ipconfigProgram, args, timeout);
}

QList<IpConfig::AdapterSection> IpConfig::adapterSections(const QString& listing)
{
    // Cuts only where the next line starts with a non-blank character, so indented and empty lines
    // stay with the heading above them. The lookahead leaves that character in the new section.
    // Text before the first adapter forms sections too, possibly with an empty heading.
    static const QRegularExpression cut(QStringLiteral("\\r?\\n(?=\\S)"));
    QList<AdapterSection> sections;
    for (const QString& text : listing.split(cut)) {
        const QString firstLine = text.section(QLatin1Char('\n'), 0, 0).trimmed();
        sections << AdapterSection{text, firstLine};
    }
    return sections;
}

std::optional<QString> IpConfig::defaultGateway(const QString& sectionText)
{
    static const QRegularExpression label(
        QStringLiteral("Default Gateway[.\\s:]+(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})"));
    const QRegularExpressionMatch match = label.match(sectionText);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

QStringList IpConfig::ipv4Addresses(const QString& sectionText)
{
    QStringList addresses;
    // The label test keeps subnet masks and gateways out, as their lines have dotted numbers too.
    // Each line gives one address at most.
    for (const QString& line : sectionText.split(QLatin1Char('\n')))
        if (line.toLower().contains(QLatin1String("ipv4")))
            if (const std::optional<QString> address = firstDottedNumber(line))
                addresses << *address;
    return addresses;
}

QList<IpConfig::HeaderBlock> IpConfig::headerBlocks(const QString& listing)
{
    // Starts with a block without a header, which collects lines before the first header and
    // ensures that blocks.last() below has something to return.
    QList<HeaderBlock> blocks{HeaderBlock{}};
    for (const QString& raw : listing.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // Indentation has to be read from the raw line, since trimming removes it. An indented
        // line ending in a colon is therefore content, not a header.
        const bool indented = raw.startsWith(QLatin1Char(' ')) || raw.startsWith(QLatin1Char('\t'));
        if (!indented && line.endsWith(QLatin1Char(':')))
            blocks << HeaderBlock{line, {}};
        else
            blocks.last().lines << line;
    }
    return blocks;
}

std::optional<QString> IpConfig::firstDottedNumber(const QString& line)
{
    static const QRegularExpression address(QStringLiteral("(\\d+\\.\\d+\\.\\d+\\.\\d+)"));
    const QRegularExpressionMatch match = address.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}
