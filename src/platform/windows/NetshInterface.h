#pragma once

#include "base/Timings.h"
#include "platform/CommandResult.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>

#include "platform/CommandCancellation.h"

class CommandRunner;

// The interface configuration of Windows through netsh: an adapter's address, MTU, DNS servers
// and metric, and netsh scripts run with "netsh -f". Addresses must be strict dotted IPv4; a
// malformed one runs nothing and fails. netsh reports its failures on standard output.
class NetshInterface
{
public:
    explicit NetshInterface(std::shared_ptr<CommandRunner> runner);

    // interface ip set address name=<adapter> static <address> <mask> <gateway>
    QCoro::Task<CommandResult> setStaticAddress(QString adapter, QString address, QString mask, QString gateway,
                                                Millis timeout) const;
    // interface ip set address name=<adapter> static <address> <mask>: an address without a
    // gateway of its own (the tunnel's routes name their next hop).
    QCoro::Task<CommandResult> setStaticAddressWithoutGateway(QString adapter, QString address, QString mask,
                                                              Millis timeout) const;
    // interface ipv4 set subinterface <adapter> mtu=<mtu> store=persistent
    QCoro::Task<CommandResult> setPersistentMtu(QString adapter, qint64 mtu, Millis timeout) const;
    // interface ip set dns name=<adapter> static <server>
    QCoro::Task<CommandResult> setStaticDns(QString adapter, QString server, Millis timeout) const;
    // interface ip add dns name=<adapter> <server> index=<position>
    QCoro::Task<CommandResult> addDns(QString adapter, QString server, int position, Millis timeout) const;
    // interface ip set dns name=<adapter> dhcp
    QCoro::Task<CommandResult> setDhcpDns(QString adapter, Millis timeout) const;
    // interface ipv4 show interface
    QCoro::Task<CommandResult> showInterfaces(Millis timeout) const;
    // interface ipv4 set interface <adapter> metric=<metric>
    QCoro::Task<CommandResult> setInterfaceMetric(QString adapter, int metric, Millis timeout) const;
    // netsh -f <file>
    QCoro::Task<CommandResult> runScript(QString scriptPath, Millis timeout, CommandCancellation cancellation) const;

    // The object-already-exists message of netsh in its standard output or error: English,
    // Chinese, or the Chinese words as they read when UTF-8 output is decoded as GBK.
    static bool isAlreadyExistsError(const CommandResult& result);

    // The names in the Name column of "interface ipv4 show interface", in order: each trimmed
    // line that is not blank, not the header (its first field is not a number) and not the
    // rule of dashes, with five or more fields, names the interface in its fifth field onward
    // (joined by single blanks, as a name with blanks is printed).
    static QStringList interfaceNames(const QString& listing);

    // A script for netsh -f that adds each prefix via the next hop on the interface, in the
    // active store only. Each entry must be a strict CIDR (see isStrictCidr) and the next hop
    // a strict dotted IPv4: the caller filters; a bad one gives an empty script.
    static QString routeScript(const QStringList& prefixes, int interfaceIndex, const QString& nextHop, int metric);
    // The lines a finished route script printed that report a failed line: the trimmed
    // non-empty lines not beginning with "interface".
    static int failedScriptLines(const QString& output);
    // "a.b.c.d/n": a strict dotted IPv4 and a prefix length of 0 to 32.
    static bool isStrictCidr(const QString& text);

private:
    QCoro::Task<CommandResult> runChecked(QStringList addresses, QStringList args, Millis timeout) const;
    static QCoro::Task<CommandResult> runScriptArgs(std::shared_ptr<CommandRunner> runner, QStringList args,
                                                    Millis timeout, CommandCancellation cancellation);

    std::shared_ptr<CommandRunner> _runner;
};
