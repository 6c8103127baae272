/*
 * Makes one connection per command, with a single deadline covering both connecting and the reply.
 */
#include "support/StandInCommand.h"

#include <QCoroAbstractSocket>
#include <QCoroIODevice>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

QCoro::Task<QByteArray> StandInCommand::send(quint16 controlPort, QByteArray command, Millis timeout)
{
    QDeadlineTimer deadline(timeout);
    QTcpSocket socket;
    if (!co_await qCoro(socket).connectToHost(QHostAddress(QHostAddress::LocalHost), controlPort, QIODevice::ReadWrite,
                                              timeout))
        co_return {};
    socket.write(command + '\n');
    // A reply may arrive in pieces, so it waits until a whole line is there. The minimum of 1 ms
    // covers a deadline passing just after the check.
    while (!socket.canReadLine() && !deadline.hasExpired())
        if (!co_await qCoro(socket).waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
    if (!socket.canReadLine())
        co_return {};
    co_return socket.readLine().trimmed();
}
