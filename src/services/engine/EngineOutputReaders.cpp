#include "services/engine/EngineOutputReaders.h"

#include "base/SecretRedaction.h"
#include "services/engine/EngineLogMarkers.h"
#include "services/engine/V2RayService.h"

QStringList EngineOutputReaders::secretsOf(const Server& server)
{
    QStringList secrets;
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

void EngineOutputReaders::attachProxyClient(V2RayService& engine, const std::shared_ptr<LaunchedProcess>& process)
{
    const QStringList secrets = engine._currentServer ? secretsOf(*engine._currentServer) : QStringList();
    QObject::connect(process.get(), &LaunchedProcess::standardOutputLine, process.get(),
                     [&engine, secrets](const QString& chunk) {
                         for (const QString& raw : chunk.trimmed().split(QLatin1Char('\n'))) {
                             const QString line = raw.trimmed();
                             if (!line.isEmpty() && EngineLogMarkers::isNotableProxyClientLine(line))
                                 engine._log("[XRAY] " + scrub(line, secrets));
                         }
                     });
    QObject::connect(process.get(), &LaunchedProcess::standardErrorLine, process.get(),
                     [&engine, secrets](const QString& chunk) {
                         for (const QString& raw : chunk.trimmed().split(QLatin1Char('\n'))) {
                             const QString line = scrub(raw.trimmed(), secrets);
                             if (line.isEmpty())
                                 continue;
                             engine._xrayStderrTail << line;
                             while (engine._xrayStderrTail.size() > stderrTailSize)
                                 engine._xrayStderrTail.removeFirst();
                             engine._log("[XRAY ERROR] " + line);
                         }
                     });
}

void EngineOutputReaders::attachTun2socks(V2RayService& engine, const std::shared_ptr<LaunchedProcess>& process,
                                          std::shared_ptr<Tun2socksWatch> watch)
{
    QObject::connect(process.get(), &LaunchedProcess::standardOutputLine, process.get(),
                     [&engine, watch](const QString& chunk) {
                         if (EngineLogMarkers::isTun2socksStackReady(chunk))
                             watch->stackSeen = true;
                         if (!engine._isConnected || EngineLogMarkers::isTun2socksStdoutNotableWhenConnected(chunk))
                             engine._log("tun2socks: " + chunk);
                     });
    QObject::connect(process.get(), &LaunchedProcess::standardErrorLine, process.get(),
                     [&engine, watch](const QString& chunk) {
                         if (EngineLogMarkers::isTun2socksFatal(chunk))
                             watch->fatalSeen = true;
                         if (EngineLogMarkers::isTun2socksCreatingAdapter(chunk))
                             watch->creatingAdapterSeen = true;
                         if (!engine._isConnected || EngineLogMarkers::isTun2socksStderrNotableWhenConnected(chunk))
                             engine._log("tun2socks ERR: " + chunk);
                     });
}
