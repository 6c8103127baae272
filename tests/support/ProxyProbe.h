#pragma once

#include "base/Timings.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

// Fetches a page from a loopback origin through a local proxy inbound, as a browser or
// tun2socks would: SOCKS5 CONNECT, or an HTTP proxy request in absolute form. Answers the
// whole raw response (status line, headers, body), or empty when the proxy failed.
class ProxyProbe
{
public:
    static QCoro::Task<QByteArray> viaSocks5(quint16 proxyPort, quint16 originPort, QString path = "/",
                                            Millis timeout = 10000ms);
    static QCoro::Task<QByteArray> viaHttpProxy(quint16 proxyPort, quint16 originPort, QString path = "/",
                                               Millis timeout = 10000ms);
    // A plain GET to a loopback HTTP listener, without a proxy.
    static QCoro::Task<QByteArray> direct(quint16 port, QString path = "/", Millis timeout = 10000ms);
    // The body of a raw response with status 200, or empty.
    static QByteArray okBody(const QByteArray& response);
};
