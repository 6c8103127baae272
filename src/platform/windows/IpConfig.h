#pragma once

#include "base/Timings.h"
#include "platform/CommandResult.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class CommandRunner;

// ipconfig: the adapter listing and the DNS cache flush, and the readers of its listing.
class IpConfig
{
public:
    // A header line with its indented lines, as the listing is cut at each line break that is
    // followed by a character other than a blank.
    struct AdapterSection
    {
        QString text;      // header and detail lines
        QString firstLine; // the header, trimmed
    };

    // The listing walked line by line: a header is a line starting with neither a blank nor a
    // tab whose trimmed text ends with ":"; the trimmed non-empty lines below it belong to it.
    struct HeaderBlock
    {
        QString header; // trimmed; empty for the lines before the first header
        QStringList lines;
    };

    explicit IpConfig(std::shared_ptr<CommandRunner> runner);

    QCoro::Task<CommandResult> show(Millis timeout) const;     // ipconfig
    QCoro::Task<CommandResult> flushDns(Millis timeout) const; // ipconfig /flushdns

    static QList<AdapterSection> adapterSections(const QString& listing);
    // The IPv4 address right after the English "Default Gateway" label, when one follows it
    // directly (an IPv6 address first gives nothing).
    static std::optional<QString> defaultGateway(const QString& sectionText);
    // The first dotted number of each line whose lower-case text names "ipv4" (the English and
    // the Chinese labels both do).
    static QStringList ipv4Addresses(const QString& sectionText);
    static QList<HeaderBlock> headerBlocks(const QString& listing);
    static std::optional<QString> firstDottedNumber(const QString& line);

private:
    static QCoro::Task<CommandResult> runIpconfig(std::shared_ptr<CommandRunner> runner, QStringList args, Millis timeout);

    std::shared_ptr<CommandRunner> _runner;
};
