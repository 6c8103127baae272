// PowerShell's DnsClient cmdlets for the Name Resolution Policy Table: rules added per
// namespace with their servers and comment, removed and counted by comment.
#include "support/windows/SimPowerShellScript.h"
#include "support/windows/SimulatedWindows.h"

#include <QUuid>

namespace {

// Recognises three PowerShell scripts by fixed fragments of their text and applies them to the
// host's list of rules: add, count and remove. The comment literal ties them together, as the
// count and the removal find rules by the comment the add stored. A script that fits no form, or a
// count or removal without a comment literal, yields nullopt.
CommandResult addRules(SimulatedWindows& host, const SimPowerShellScript& script)
{
    // The script loops over these namespaces, so each becomes a rule of its own, while the servers
    // and the comment are shared by all of them.
    const QStringList namespaces = script.literalsBetween(QStringLiteral("foreach ($ns in @("), QStringLiteral("))"));
    const QStringList servers = script.literalsBetween(QStringLiteral("-NameServers "), QStringLiteral(" -Comment"));
    const std::optional<QString> comment = script.literalAfter(QStringLiteral("-Comment "));
    int added = 0;
    for (const QString& nameSpace : namespaces) {
        // Add-DnsClientNrptRule refuses a namespace that does not start with a dot or a label.
        if (nameSpace.isEmpty() || servers.isEmpty())
            continue;
        // Each rule gets a fresh GUID as its name, and existing rules are not searched, so running
        // the same script twice stores every rule twice.
        host.nrptRules() << SimNrptRule{QUuid::createUuid().toString(QUuid::WithBraces).toUpper(), {nameSpace}, servers,
                                        comment.value_or(QString())};
        ++added;
    }
    // Prints how many rules went in: three namespaces with one empty print 2, and a script without
    // servers prints 0.
    return host.output(QString::number(added) + QLatin1Char('\n'));
}

// Removing when no rule carries the comment still succeeds; the output is empty either way.
CommandResult removeRules(SimulatedWindows& host, const QString& comment)
{
    host.nrptRules().removeIf([&comment](const SimNrptRule& rule) { return rule.comment == comment; });
    return host.output(QString());
}

std::optional<CommandResult> nrptScript(SimulatedWindows& host, const SimCommandArgs& args)
{
    const std::optional<SimPowerShellScript> script = SimPowerShellScript::of(args);
    if (!script)
        return std::nullopt;
    if (script->has(QStringLiteral("Add-DnsClientNrptRule -Namespace $ns")))
        return addRules(host, *script);
    // The count is tested by both its opening and its closing fragment, because the removal script
    // also contains Get-DnsClientNrptRule.
    if (script->has(QStringLiteral("@(Get-DnsClientNrptRule")) && script->has(QStringLiteral("}).Count"))) {
        const std::optional<QString> comment = script->literalAfter(QStringLiteral("$_.Comment -eq "));
        if (!comment)
            return std::nullopt;
        const auto count = std::count_if(host.nrptRules().cbegin(), host.nrptRules().cend(),
                                         [&](const SimNrptRule& rule) { return rule.comment == *comment; });
        return host.output(QString::number(count) + QLatin1Char('\n'));
    }
    if (script->has(QStringLiteral("Get-DnsClientNrptRule")) && script->has(QStringLiteral("| Remove-DnsClientNrptRule -Force"))) {
        const std::optional<QString> comment = script->literalAfter(QStringLiteral("$_.Comment -eq "));
        if (!comment)
            return std::nullopt;
        return removeRules(host, *comment);
    }
    return std::nullopt;
}

} // namespace

QV_SIMULATED_COMMAND(powershell, nrptScript)
