#pragma once

#include "base/Timings.h"
#include "platform/CommandResult.h"

#include <QCoroTask>
#include <QString>
#include <memory>

class CommandRunner;

// The IPv4 route table of Windows, changed through route.exe. Every address is checked to be a
// strict dotted IPv4 before it becomes an argument; a malformed one runs nothing and fails.
class RouteTable
{
public:
    explicit RouteTable(std::shared_ptr<CommandRunner> runner);

    // route delete <destination> mask <mask> [<gateway>]: without a gateway every route to the
    // destination and mask goes, whatever its gateway. The result is route.exe's own (it
    // reports its failures on standard output); a time-out or failed start is exit code 1.
    QCoro::Task<CommandResult> deleteRoute(QString destination, QString mask, QString gateway, Millis timeout) const;

private:
    std::shared_ptr<CommandRunner> _runner;
};
