#pragma once

#include <QSet>
#include <QString>

// The loopback ports whose "127.0.0.1:<port>" in the system proxy makes it this client's own:
// each of the engine's five listener ports (the product's and the current defaults), and each
// place the engine may have moved it to (steps of 10, at most 390 above).
class ClientProxyPorts
{
public:
    static QSet<int> all();
    static bool isClientProxy(const QString& proxyServer);
};
