#include "platform/windows/RouteTable.h"

#include "platform/CommandRunner.h"
#include "platform/windows/Ipv4Text.h"

#include <QStringList>

namespace {
const QString routeProgram = QStringLiteral("route");

CommandResult malformedAddress(const QString& address)
{
    return CommandResult::failure(QStringLiteral("Not an IPv4 address: \"%1\"").arg(address));
}
} // namespace

RouteTable::RouteTable(std::shared_ptr<CommandRunner> runner) : _runner(std::move(runner)) {}

QCoro::Task<CommandResult> RouteTable::deleteRoute(QString destination, QString mask, QString gateway, Millis timeout) const
{
    // Taken before the first wait: a caller may start the deletion on a table it drops at once.
    const std::shared_ptr<CommandRunner> runner = _runner;
    for (const QString& address : {destination, mask})
        if (!Ipv4Text::isStrictDottedQuad(address))
            co_return malformedAddress(address);
    if (!gateway.isEmpty() && !Ipv4Text::isStrictDottedQuad(gateway))
        co_return malformedAddress(gateway);
    if (!runner)
        co_return CommandResult::failure(QStringLiteral("No command runner"));

    QStringList args{QStringLiteral("delete"), destination, QStringLiteral("mask"), mask};
    if (!gateway.isEmpty())
        args << gateway;
    co_return co_await runner->run(routeProgram, args, timeout);
}
