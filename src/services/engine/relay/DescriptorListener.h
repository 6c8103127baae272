#pragma once

#include <QTcpServer>

// A TCP listener that hands each accepted connection on as its bare descriptor, so that the
// socket can be made in the thread that is going to serve it: nothing of it then has to move
// between threads.
class DescriptorListener : public QTcpServer
{
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;

signals:
    void accepted(qintptr descriptor);

protected:
    void incomingConnection(qintptr descriptor) override;
};
