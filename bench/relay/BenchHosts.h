#pragma once

#include <QStringList>

// The serve modes of the bench binary: the product's relay or HTTP-to-SOCKS proxy in a
// process of its own, so its CPU time can be read and its event loop has nobody else's load.
namespace BenchHosts {

// --serve-relay <relay port> <SOCKS upstream port> <kbit/s, 0 unshaped> [worker threads]
int serveRelay(const QStringList& arguments);
// --serve-http <HTTP port> <SOCKS upstream port> [worker threads]
int serveHttp(const QStringList& arguments);
// Worker threads left out: the product's default. With the environment variable
// QUORVIA_BENCH_LAG_FILE set, a 16 ms timer on the main thread writes one line per tick to
// that file: the steady clock in microseconds and how late the tick came.

} // namespace BenchHosts
