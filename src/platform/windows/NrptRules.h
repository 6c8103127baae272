#pragma once

#include "base/Timings.h"
#include "platform/CommandResult.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>

class CommandRunner;

// The Name Resolution Policy Table of Windows through the DnsClient cmdlets: rules that send
// the names under a namespace to given DNS servers. Rules are told apart by their comment.
class NrptRules
{
public:
    explicit NrptRules(std::shared_ptr<CommandRunner> runner);

    // One rule per namespace with the servers and the comment, skipping a rule that fails,
    // then the client's DNS cache cleared; prints the number of rules added. Servers must be
    // strict dotted IPv4; a malformed one runs nothing and fails.
    QCoro::Task<CommandResult> addRules(QStringList namespaces, QStringList nameServers, QString comment,
                                        Millis timeout) const;
    // Removes every rule carrying the comment, then clears the client's DNS cache.
    QCoro::Task<CommandResult> removeRulesWithComment(QString comment, Millis timeout) const;
    // How many rules carry the comment, as a number on standard output.
    QCoro::Task<CommandResult> countRulesWithComment(QString comment, Millis timeout) const;

private:
    std::shared_ptr<CommandRunner> _runner;
};
