/*
 * Measures how fast one HTTP download runs and turns the result into report lines. run writes the
 * header and awaits measure, which waits first for a response status and then reads the body until
 * the download ends or its time is up. ProbeFigures turns the byte count and the time into text. A
 * std::exception from measure becomes a line below the header, so the report goes on.
 */
#include "services/diagnostics/ThroughputProbe.h"

#include "base/Async.h"
#include "services/diagnostics/DiagnosticHttp.h"
#include "services/diagnostics/ProbeFigures.h"

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <stdexcept>

QCoro::Task<QStringList> ThroughputProbe::run(const DiagnosticSources& sources)
{
    // Read once, so the header and the result lines speak of the same path even if the tunnel
    // changes during the download.
    const bool viaTunnel = sources.tunnelConnected();
    QStringList lines{"Throughput probe (" + QString::number(ProbeFigures::downloadBytes / 1048576) + "MB download, "
                      + (viaTunnel ? QStringLiteral("via tunnel") : QStringLiteral("direct - VPN not connected")) + "):"};
    try {
        const QStringList result = co_await measure(sources.endpoints.speedTestUrl, sources.timings, viaTunnel);
        lines << result;
    } catch (const std::exception& error) {
        lines << "  Probe failed: " + QString::fromUtf8(error.what());
    }
    co_return lines;
}

QCoro::Task<QStringList> ThroughputProbe::measure(QString url, DiagnosticSources::Timings timings, bool viaTunnel)
{
    // A client of its own, so that closing it drops whatever the probe left open.
    const DiagnosticHttp::ClientPointer client = DiagnosticHttp::newClient();
    QNetworkReply* const reply = client->get(DiagnosticHttp::request(url)); // the client's child
    QObject receiver; // disconnects the reply's signals when this frame ends
    Async::Completer<> progress;
    auto wake = [&progress] { progress.complete(); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &receiver, wake);
    QObject::connect(reply, &QNetworkReply::readyRead, &receiver, wake);
    QObject::connect(reply, &QNetworkReply::finished, &receiver, wake);
    // Waits up to probeStep for the next signal; false means the whole step passed in silence. The
    // used completer is replaced, so the next wait needs a new signal.
    auto waitForProgress = [&]() -> QCoro::Task<bool> {
        const std::optional<Async::Done> woke = co_await progress.wait(timings.probeStep);
        progress = Async::Completer<>();
        co_return woke.has_value();
    };
    auto stop = [&reply] {
        if (reply->isRunning())
            reply->abort();
    };

    // A transport failure finishes the reply without a status, so both conditions must end this
    // wait.
    while (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() && !reply->isFinished()) {
        const bool woke = co_await waitForProgress();
        if (!woke) {
            stop();
            throw std::runtime_error("no answer within " + std::to_string(timings.probeStep.count()) + " ms");
        }
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw std::runtime_error(reply->errorString().toStdString());
    // Another status is an answer, not a failure, so it is returned as a line and not thrown.
    if (status.toInt() != 200) {
        stop();
        co_return QStringList{"  Probe unavailable (HTTP " + QString::number(status.toInt()) + ")"};
    }

    QElapsedTimer stopwatch;
    stopwatch.start();
    qint64 bytes = 0;
    for (;;) {
        // Reading comes before the end test, so bytes that arrived together with the finish are
        // counted.
        bytes += reply->readAll().size();
        if (reply->isFinished() || stopwatch.elapsed() > timings.probeReading.count())
            break;
        const bool woke = co_await waitForProgress();
        if (!woke) {
            stop();
            throw std::runtime_error("no data for " + std::to_string(timings.probeStep.count()) + " ms");
        }
    }
    const qint64 elapsed = stopwatch.elapsed();
    // Tested before stop(), whose abort sets an error of its own. A cancelled reply still counts
    // with the bytes read so far.
    if (reply->error() != QNetworkReply::NoError && reply->error() != QNetworkReply::OperationCanceledError)
        throw std::runtime_error(reply->errorString().toStdString());
    stop();
    co_return ProbeFigures::downloadLines(bytes, elapsed, viaTunnel);
}
