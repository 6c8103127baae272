// Runs the document the generator writes for a VLESS-over-WebSocket-with-TLS server in a
// real engine (Debian's v2ray) against a v2ray VLESS server on loopback, and fetches a page
// from a loopback origin through the generated SOCKS and HTTP inbounds.
#include "platform/qt/QProcessLauncher.h"
#include "services/engine/LocalPortSet.h"
#include "services/engine/XrayConfigGenerator.h"
#include "support/LoopbackHttpOrigin.h"
#include "support/ProxyProbe.h"
#include "support/backend/TestCertificateAuthority.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestPorts.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

using OJson = nlohmann::ordered_json;

namespace {
const QString serverName = "vless.quorvia.test";
const QString userId = "3b1f0c9e-7a52-4d8e-b6a1-2c9d8e7f6a54";

void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// v2ray predates three of Xray's sniffing values and refuses them; they are the only change.
// Two more Xray keys are left in because v2ray reads past them without a word: it ignores
// "sockopt.dialerProxy", so the fragmenting proxy dials its server itself here, and the freedom
// outbound's "fragment". Its own chaining ("proxySettings") would not stand in for them: it
// sends the VLESS header on bare TCP, without the proxy's WebSocket and TLS layers.
QByteArray withoutXrayOnlySniffing(const QString& document)
{
    OJson config = OJson::parse(document.toStdString());
    for (auto& inbound : config["inbounds"]) {
        if (!inbound.contains("sniffing"))
            continue;
        OJson kept = OJson::array();
        for (const auto& value : inbound["sniffing"]["destOverride"])
            if (value != "quic" && value != "fakedns" && value != "fakedns+others")
                kept.push_back(value);
        inbound["sniffing"]["destOverride"] = kept;
    }
    return QByteArray::fromStdString(config.dump(2));
}
} // namespace

class XrayConfigGeneratorIntegrationTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    QTemporaryDir _scratch;
    std::unique_ptr<TestCertificateAuthority> _ca;
    std::unique_ptr<TestCertificateAuthority> _otherCa;
    std::unique_ptr<LoopbackHttpOrigin> _origin;
    QProcessLauncher _launcher;
    std::shared_ptr<LaunchedProcess> _server;
    std::shared_ptr<LaunchedProcess> _client;
    quint16 _serverPort = 0;
    QString _v2ray;

    std::shared_ptr<LaunchedProcess> startV2ray(const QString& config, const QString& trustedCa)
    {
        LaunchRequest launchRequest;
        launchRequest.program = _v2ray;
        launchRequest.args = {"-config", config};
        launchRequest.workingDirectory = _scratch.path();
        // Go's certificate loader on Linux reads its roots from these two variables only, so the
        // engine trusts exactly the CA named here.
        launchRequest.environment.insert("SSL_CERT_FILE", trustedCa);
        launchRequest.environment.insert("SSL_CERT_DIR", _scratch.filePath("no-system-roots"));
        const LaunchResult result = runTask(_launcher.start(launchRequest));
        if (!result.process)
            qWarning("v2ray did not start: %s", qPrintable(result.error));
        return result.process;
    }

    // The client configuration as the engine writes it, with the set of ports moved away from
    // the product's.
    QString writeClientConfig(const QString& name)
    {
        Server server;
        server.id = "ws1";
        server.name = "Loopback WS";
        server.host = serverName;
        server.port = _serverPort;
        server.vpnType = "vless";
        server.vlessUuid = userId;
        server.vlessPublicKey = "unused-by-websocket";
        server.vlessTransport = "ws";
        server.vlessWsPath = "/tunnel";
        server.vlessWsHost = serverName;

        XrayConfigGenerator::Request request;
        request.routingMode = "global";
        request.serverAddress = "127.0.0.1";
        request.ports = LocalPortSet::current().ports();
        const auto document = XrayConfigGenerator([](const QString&) {}).generate(server, request);
        if (!document)
            return {};
        const QString path = _scratch.filePath(name);
        writeText(path, withoutXrayOnlySniffing(*document));
        return path;
    }

    bool waitForPort(int port, const std::shared_ptr<LaunchedProcess>& process)
    {
        return runTask(LocalPortSet::current().waitForTcpPortListening(port, 15000ms, process, {}));
    }

    void stopClient()
    {
        if (_client) {
            _client->kill();
            runTask(_client->waitForExit(5000));
            _client.reset();
        }
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        _v2ray = QStandardPaths::findExecutable("v2ray");
        if (_v2ray.isEmpty())
            QFAIL("v2ray is not installed (scripts/install-deps.sh installs it)");
        QVERIFY(_scratch.isValid());
        QDir().mkpath(_scratch.filePath("no-system-roots"));
        _ca = std::make_unique<TestCertificateAuthority>(_scratch.filePath("ca"));
        _otherCa = std::make_unique<TestCertificateAuthority>(_scratch.filePath("other-ca"), "Unrelated CA");
        QVERIFY(_ca->isValid() && _otherCa->isValid());
        const auto leaf = _ca->issueServerCertificate("vless-server", {serverName});
        QVERIFY(!leaf.certificatePath.isEmpty());

        _origin = std::make_unique<LoopbackHttpOrigin>("hello through the tunnel\n");
        QVERIFY(_origin->listen());

        // The client's ports and their relocation span stay below +402 of the block.
        const int block = TestPorts::reserveBlock();
        _serverPort = quint16(block + 450);
        const OJson serverConfig = {
            {"log", {{"loglevel", "warning"}}},
            {"inbounds",
             {{{"listen", "127.0.0.1"},
               {"port", _serverPort},
               {"protocol", "vless"},
               {"settings", {{"clients", {{{"id", userId.toStdString()}}}}, {"decryption", "none"}}},
               {"streamSettings",
                {{"network", "ws"},
                 {"security", "tls"},
                 {"tlsSettings",
                  {{"certificates",
                    {{{"certificateFile", leaf.certificatePath.toStdString()},
                      {"keyFile", leaf.keyPath.toStdString()}}}}}},
                 {"wsSettings", {{"path", "/tunnel"}}}}}}}},
            {"outbounds", {{{"protocol", "freedom"}}}}};
        writeText(_scratch.filePath("server.json"), QByteArray::fromStdString(serverConfig.dump(2)));
        _server = startV2ray(_scratch.filePath("server.json"), _ca->certificatePath());
        QVERIFY(_server);
        QVERIFY(waitForPort(_serverPort, _server));

        LocalPortSet::current().setDefaults({block + 8, block + 7, block + 9, block + 10, block + 11});
        QVERIFY(runTask(LocalPortSet::current().relocate([](const QString&) {})));
    }

    void cleanupTestCase()
    {
        stopClient();
        if (_server) {
            _server->kill();
            runTask(_server->waitForExit(5000));
        }
    }

    void generatedConfigurationCarriesTraffic()
    {
        const QString config = writeClientConfig("client.json");
        QVERIFY(!config.isEmpty());
        _client = startV2ray(config, _ca->certificatePath());
        QVERIFY(_client);
        const LocalPortSet& ports = LocalPortSet::current();
        QVERIFY(waitForPort(ports.socksPort(), _client));
        QVERIFY(waitForPort(ports.httpPort(), _client));

        const int before = _origin->requestCount();
        const QByteArray viaSocks = runTask(ProxyProbe::viaSocks5(quint16(ports.socksPort()), _origin->port()));
        QCOMPARE(ProxyProbe::okBody(viaSocks), _origin->body());
        const QByteArray viaHttp = runTask(ProxyProbe::viaHttpProxy(quint16(ports.httpPort()), _origin->port()));
        QCOMPARE(ProxyProbe::okBody(viaHttp), _origin->body());
        QCOMPARE(_origin->requestCount(), before + 2);
        stopClient();
    }

    void certificateCheckingHoldsWithoutTheTestCa()
    {
        const QString config = writeClientConfig("client-untrusting.json");
        QVERIFY(!config.isEmpty());
        _client = startV2ray(config, _otherCa->certificatePath());
        QVERIFY(_client);
        const LocalPortSet& ports = LocalPortSet::current();
        QVERIFY(waitForPort(ports.socksPort(), _client));

        const int before = _origin->requestCount();
        const QByteArray viaSocks = runTask(ProxyProbe::viaSocks5(quint16(ports.socksPort()), _origin->port(), "/", 5000ms));
        QVERIFY(ProxyProbe::okBody(viaSocks).isEmpty());
        const QByteArray viaHttp = runTask(ProxyProbe::viaHttpProxy(quint16(ports.httpPort()), _origin->port(), "/", 5000ms));
        QVERIFY(ProxyProbe::okBody(viaHttp).isEmpty());
        QCOMPARE(_origin->requestCount(), before);
        stopClient();
    }
};

QV_REGISTER_TEST(XrayConfigGeneratorIntegrationTest)
#include "XrayConfigGeneratorIntegrationTest.moc"
