#pragma once

#include <QStringList>

// The serve modes of the bench binary: the product's relay or HTTP-to-SOCKS proxy in a
// process of its own, so its CPU time can be read and its event loop has nobody else's load.
namespace BenchHosts {

// --serve-relay <relay port> <SOCKS upstream port> <kbit/s, 0 unshaped>
int serveRelay(const QStringList& arguments);
// --serve-http <HTTP port> <SOCKS upstream port>
int serveHttp(const QStringList& arguments);

} // namespace BenchHosts
