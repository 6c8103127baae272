/*
 * Turns the raw output of the child engines into log lines, a kept error tail and start-up flags.
 * Both attach methods connect lambdas to a process with that process as the context object, so Qt
 * drops them when it is destroyed. Proxy client chunks are split into lines and scrubbed before
 * they are logged or kept; tun2socks chunks are handled whole and mark a shared watch.
 */
#include "services/engine/EngineOutputReaders.h"

#include "base/SecretRedaction.h"
#include "services/engine/EngineLogMarkers.h"
#include "models/Server.h"
#include "platform/ProcessLauncher.h"
#include "services/engine/EngineProcesses.h"

QStringList EngineOutputReaders::secretsOf(const Server& server)
{
    QStringList secrets;
    // An empty credential is skipped because replacing an empty search text in scrub would put the
    // marker between all characters of the line.
    for (const std::optional<QString>& value : {server.vlessUuid, server.hysteria2Password, server.password})
        if (value && !value->isEmpty())
            secrets << *value;
    return secrets;
}

QString EngineOutputReaders::scrub(const QString& line, const QStringList& secrets)
{
    QString masked = line;
    for (const QString& secret : secrets)
        masked.replace(secret, QLatin1String(SecretRedaction::marker));
    return SecretRedaction::redactText(masked);
}

void EngineOutputReaders::attachProxyClient(const std::shared_ptr<LaunchedProcess>& process, EngineProcesses& processes,
                                            const QStringList& secrets, Log log)
{
    QObject::connect(process.get(), &LaunchedProcess::standardOutputLine, process.get(),
                     [log, secrets](const QString& chunk) {
                         // A chunk may hold several lines: "a\r\n\r\nb" gives "a", an empty piece
                         // and "b". Trimming removes the carriage return left by a Windows line
                         // end.
                         for (const QString& raw : chunk.trimmed().split(QLatin1Char('\n'))) {
                             const QString line = raw.trimmed();
                             if (!line.isEmpty() && EngineLogMarkers::isNotableProxyClientLine(line))
                                 log("[XRAY] " + scrub(line, secrets));
                         }
                     });
    // processes is captured by reference, so it must outlive this connection.
    QObject::connect(process.get(), &LaunchedProcess::standardErrorLine, process.get(),
                     [&processes, log, secrets](const QString& chunk) {
                         for (const QString& raw : chunk.trimmed().split(QLatin1Char('\n'))) {
                             // Masked before both uses, so the kept tail shows no more than the
                             // log does.
                             const QString line = scrub(raw.trimmed(), secrets);
                             if (line.isEmpty())
                                 continue;
                             processes.appendProxyClientStderr(line);
                             log("[XRAY ERROR] " + line);
                         }
                     });
}

void EngineOutputReaders::attachTun2socks(const std::shared_ptr<LaunchedProcess>& process,
                                          std::shared_ptr<Tun2socksWatch> watch, std::function<bool()> connected, Log log)
{
    QObject::connect(process.get(), &LaunchedProcess::standardOutputLine, process.get(),
                     [connected, log, watch](const QString& chunk) {
                         // The flag is set before the log filter, so a marker counts even when its
                         // chunk is not logged.
                         if (EngineLogMarkers::isTun2socksStackReady(chunk))
                             watch->stackSeen = true;
                         if (!connected() || EngineLogMarkers::isTun2socksStdoutNotableWhenConnected(chunk))
                             log("tun2socks: " + chunk);
                     });
    QObject::connect(process.get(), &LaunchedProcess::standardErrorLine, process.get(),
                     [connected, log, watch](const QString& chunk) {
                         if (EngineLogMarkers::isTun2socksFatal(chunk))
                             watch->fatalSeen = true;
                         if (EngineLogMarkers::isTun2socksCreatingAdapter(chunk))
                             watch->creatingAdapterSeen = true;
                         // connected is asked anew for each chunk: everything is logged while the
                         // tunnel starts, only notable chunks afterwards.
                         if (!connected() || EngineLogMarkers::isTun2socksStderrNotableWhenConnected(chunk))
                             log("tun2socks ERR: " + chunk);
                     });
}
