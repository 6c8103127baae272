/*
 * Turns the byte counters of the running tunnel into one ConnectionStats per call. The chosen
 * source yields raw text, from an HTTP GET or a PowerShell query, and a parser turns it into
 * totals, into nothing, or into nothing plus a refusal text. Accepted totals go to the SpeedMeter
 * with the current time; the other two outcomes return the meter's fallback. The meter is held by
 * reference, so it must outlive the reader, and _refusalLogged carries over between calls.
 */
#include "services/engine/ConnectionStatsReader.h"

#include "base/Async.h"
#include "base/Clock.h"
#include "base/Json.h"
#include "platform/CommandRunner.h"
#include "services/engine/LocalPortSet.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <cmath>
#include <limits>

namespace {
// With SilentlyContinue a missing adapter prints no error text; tunInterfaceStats takes empty
// output as no reading.
const QString adapterStatisticsScript = QStringLiteral(
    "Get-NetAdapterStatistics -Name 'Quorvia-tun' -ErrorAction SilentlyContinue | Select-Object -Property "
    "ReceivedBytes,SentBytes | ConvertTo-Json -Compress");

constexpr qint64 counterMax = std::numeric_limits<qint64>::max();

// A missing or null counter counts as 0; a fractional one is truncated. Any local program can
// answer on the metrics port: a counter below 0 or above 2^63-1 is refused, never wrapped.
std::optional<qint64> counter(const Json& object, const char* key)
{
    if (!object.is_object())
        return 0;
    const auto it = object.find(key);
    // A counter of another type also gives 0, so the string "12" is not read as 12.
    if (it == object.end() || !it->is_number())
        return 0;
    if (it->is_number_float()) {
        // Truncation comes before the range test, so 1234.9 becomes 1234 and -0.5 becomes a zero
        // that passes, while -1.5 becomes -1 and is refused.
        const double value = std::trunc(it->get<double>());
        // 2^63 itself is the first double past the range.
        if (!std::isfinite(value) || value < 0 || value >= 9223372036854775808.0)
            return std::nullopt;
        return qint64(value);
    }
    if (it->is_number_unsigned()) {
        // The test has to precede the cast: 9223372036854775808 fits quint64 but not qint64.
        const quint64 value = it->get<quint64>();
        if (value > quint64(counterMax))
            return std::nullopt;
        return qint64(value);
    }
    const qint64 value = it->get<qint64>();
    if (value < 0)
        return std::nullopt;
    return value;
}

// The sum, unless it would pass 2^63-1.
std::optional<qint64> added(qint64 total, qint64 more)
{
    // Compared by subtraction because total + more could itself overflow. Both are non-negative
    // here: with total 10 below the maximum, a further 10 is accepted and 11 is not.
    if (more > counterMax - total)
        return std::nullopt;
    return total + more;
}

std::optional<Json> parseObject(const QByteArray& text)
{
    // The size limit matters most for the adapter query, whose output has not passed through the
    // capped read in fetchMetrics.
    const JsonUtil::ParseLimits limits{JsonUtil::maxDepth, std::size_t(ConnectionStatsReader::answerSizeLimit)};
    std::optional<Json> document = JsonUtil::parse(text, limits);
    if (document && document->is_object())
        return document;
    return std::nullopt;
}

} // namespace

// An object without the inbound statistics is a valid reading of zero and gets sampled, whereas
// text that is not an object gives no reading at all.
std::optional<ConnectionStatsReader::Totals> ConnectionStatsReader::parseMetrics(const QByteArray& body, QString* refusal)
{
    const std::optional<Json> document = parseObject(body);
    if (!document)
        return std::nullopt;
    Totals totals;
    const auto stats = document->find("stats");
    if (stats == document->end() || !stats->is_object())
        return totals;
    const auto inbound = stats->find("inbound");
    if (inbound == stats->end() || !inbound->is_object())
        return totals;
    // The two inbounds are summed, downlink as bytes in and uplink as bytes out: socks 1000/200
    // and http 500/50 give 1500 in and 250 out. An absent inbound adds nothing.
    for (const char* tag : {"socks", "http"}) {
        const auto entry = inbound->find(tag);
        if (entry == inbound->end())
            continue;
        const std::optional<qint64> down = counter(*entry, "downlink");
        const std::optional<qint64> up = counter(*entry, "uplink");
        // One bad counter discards the whole answer, including an inbound already added, so a
        // partial sum never reaches the meter.
        if (!down || !up) {
            if (refusal)
                *refusal = QStringLiteral("a counter of the %1 inbound is outside 0..2^63-1").arg(QLatin1String(tag));
            return std::nullopt;
        }
        const std::optional<qint64> bytesIn = added(totals.bytesIn, *down);
        const std::optional<qint64> bytesOut = added(totals.bytesOut, *up);
        if (!bytesIn || !bytesOut) {
            if (refusal)
                *refusal = QStringLiteral("the inbounds' counters add up past 2^63-1");
            return std::nullopt;
        }
        totals = Totals{*bytesIn, *bytesOut};
    }
    return totals;
}

std::optional<ConnectionStatsReader::Totals> ConnectionStatsReader::parseAdapterStatistics(const QByteArray& output,
                                                                                          QString* refusal)
{
    // ConvertTo-Json output ends with a line break, hence the trim before parsing.
    const std::optional<Json> document = parseObject(output.trimmed());
    if (!document)
        return std::nullopt;
    const std::optional<qint64> received = counter(*document, "ReceivedBytes");
    const std::optional<qint64> sent = counter(*document, "SentBytes");
    if (!received || !sent) {
        if (refusal)
            *refusal = QStringLiteral("an adapter counter is outside 0..2^63-1");
        return std::nullopt;
    }
    return Totals{*received, *sent};
}

// The flag is cleared only in sample, so three refusals in a row log once, and a plain failed read
// between two refusals does not cause a second message.
ConnectionStats ConnectionStatsReader::refused(const QString& why)
{
    if (!_refusalLogged && _log)
        _log(QStringLiteral("Traffic statistics refused: %1; the figures stay as they were").arg(why));
    _refusalLogged = true;
    return _meter.fallback();
}

ConnectionStats ConnectionStatsReader::sample(Totals totals)
{
    _refusalLogged = false;
    return _meter.sample(totals, Clock::current().now());
}

// Both parsers return nothing for malformed and for refused input alike; a non-empty refusal text
// is what tells the two apart here and in tunInterfaceStats.
QCoro::Task<ConnectionStats> ConnectionStatsReader::read(Source source, Timings timings)
{
    if (source == Source::adapter)
        co_return co_await tunInterfaceStats(timings.adapterStatistics);
    const int timeoutMs = int(timings.metricsRequest.count());
    const std::optional<QByteArray> body = co_await fetchMetrics(LocalPortSet::current().metricsPort(), timeoutMs);
    QString refusal;
    const std::optional<Totals> totals = body ? parseMetrics(*body, &refusal) : std::nullopt;
    if (!refusal.isEmpty())
        co_return refused(refusal);
    if (!totals)
        co_return _meter.fallback();
    co_return sample(*totals);
}

QCoro::Task<ConnectionStats> ConnectionStatsReader::tunInterfaceStats(Millis timeout)
{
    try {
        // Without -NoProfile a user's profile script could print its own text into the output or
        // use up the timeout.
        const QStringList args{QStringLiteral("-NoProfile"), QStringLiteral("-Command"), adapterStatisticsScript};
        const CommandResult result =
            co_await _commandRunner->run(QStringLiteral("powershell"), args, timeout);
        if (result.exitCode != 0 || result.stdOut.trimmed().isEmpty())
            co_return _meter.fallback();
        QString refusal;
        const std::optional<Totals> totals = parseAdapterStatistics(result.stdOut, &refusal);
        if (!refusal.isEmpty())
            co_return refused(refusal);
        if (!totals)
            co_return _meter.fallback();
        co_return sample(*totals);
    } catch (const std::exception&) {
    }
    co_return _meter.fallback();
}

// One GET on loopback, bounded as a whole; nothing unless the answer is status 200. The
// socket is driven by its signals and ends with the wait, whichever way the wait ends. The
// wait can resume inside one of the socket's own signals, so the socket is deleted later,
// never under its own feet.
QCoro::Task<std::optional<QByteArray>> ConnectionStatsReader::fetchMetrics(int port, int timeoutMs)
{
    const std::shared_ptr<QTcpSocket> socket(new QTcpSocket(), [](QTcpSocket* s) { s->deleteLater(); });
    auto answer = std::make_shared<QByteArray>();
    Async::Completer<bool> done;
    // The handlers capture the raw pointer because a shared_ptr stored in the socket's own
    // connections would keep the socket alive in a cycle.
    QObject::connect(socket.get(), &QTcpSocket::connected, socket.get(), [raw = socket.get()] {
        raw->write("GET /debug/vars HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    });
    // An answer past the limit is no metrics answer: the wait ends there, before any more of
    // it is held in memory.
    const auto take = [answer](QTcpSocket* raw, Async::Completer<bool>& finished) {
        *answer += raw->read(answerSizeLimit + 1 - answer->size());
        // The read asks for up to one byte beyond the limit, so an oversized answer shows as limit
        // + 1 bytes, while one of exactly the limit still passes.
        if (answer->size() > answerSizeLimit)
            finished.complete(false);
    };
    QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(),
                     [raw = socket.get(), take, done]() mutable { take(raw, done); });
    QObject::connect(socket.get(), &QTcpSocket::disconnected, socket.get(), [done]() mutable { done.complete(true); });
    QObject::connect(socket.get(), &QTcpSocket::errorOccurred, socket.get(),
                     [raw = socket.get(), take, done](QAbstractSocket::SocketError error) mutable {
                         // A failed connection attempt can leave the device closed, and reading it
                         // would only raise a warning. When it is open, the bytes still buffered
                         // are collected before the wait ends.
                         if (raw->isOpen())
                             take(raw, done);
                         // The server closing after its answer is the normal end.
                         done.complete(error == QAbstractSocket::RemoteHostClosedError);
                     });
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port));
    // One timeout covers connecting, sending and receiving together; an empty result means it ran
    // out.
    const std::optional<bool> finished = co_await done.wait(Millis(timeoutMs));
    // This drops the signal connections first, so that abort cannot call the handlers again.
    socket->disconnect();
    socket->abort();
    // The size is checked again because the error handler can report a normal end right after take
    // has found the answer too large.
    if (!finished || !*finished || answer->size() > answerSizeLimit)
        co_return std::nullopt;
    const QByteArray& text = *answer;
    const qsizetype headEnd = text.indexOf("\r\n\r\n");
    if (headEnd < 0)
        co_return std::nullopt;
    // "HTTP/1.1 200 OK" splits into three parts with the code at index 1; the size test guards
    // that access.
    const QList<QByteArray> statusLine = text.left(text.indexOf("\r\n")).split(' ');
    if (statusLine.size() < 2 || statusLine[1] != "200")
        co_return std::nullopt;
    QByteArray body = text.mid(headEnd + 4);
    // With Content-Length the body must be whole; a cut answer is no answer.
    for (const QByteArray& line : text.left(headEnd).split('\n')) {
        // Splitting at the line feed leaves a carriage return on each line, which the trim
        // removes.
        const QByteArray trimmed = line.trimmed();
        if (trimmed.toLower().startsWith("content-length:")) {
            // The 15 skipped characters are "content-length:". With a length of 120, a body of 118
            // bytes is rejected and one of 125 is cut to 120.
            const qsizetype length = trimmed.mid(15).trimmed().toLongLong();
            if (body.size() < length)
                co_return std::nullopt;
            body.truncate(length);
        }
    }
    co_return body;
}
