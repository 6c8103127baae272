/*
 * Checks the Xray JSON that XrayConfigGenerator writes for a VLESS server, partly by comparing
 * whole documents with stored golden files and partly by parsing the output and looking at single
 * values. A test takes a valid server from vlessServer(), mostly pairs it with a request from
 * request(), changes what it is about, and inspects the returned optional text or the lines
 * collected in _log. The geo folders named in a request exist only after initTestCase() has filled
 * them, and init() empties _log between tests. The helper generator() picks a fixed fingerprint
 * index, so equal input gives equal text.
 */
#include "services/engine/XrayConfigGenerator.h"
#include "support/TestPaths.h"
#include "support/EngineTestAssets.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

using OJson = nlohmann::ordered_json;

namespace {
// The root comes from a macro set at build time. matchesGoldenDocument() reads from this folder
// and can also write to it.
const QString goldenDir = QStringLiteral(QUORVIA_TEST_DATA_DIR) + "/xray";

// Gives a server that passes the generator's required-field checks, with fixed values so that the
// golden files stay stable. Tests that need a broken or unusual server start from this one and
// change single fields afterwards.
Server vlessServer(const QString& transport)
{
    Server server;
    server.id = "7";
    server.name = "Test " + transport;
    server.host = "vless.example.test";
    server.port = 443;
    server.vpnType = "vless";
    server.vlessUuid = "0f8e6c52-1d3b-4a79-9e21-5b7c3d9f4a10";
    server.vlessPublicKey = "dGVzdC1wdWJsaWMta2V5LWZvci1nb2xkZW4tZmlsZXM";
    server.vlessSni = "sni.example.test";
    server.vlessTransport = transport;
    // The comparison is exact: "tcp" and any unknown name reach the last branch and get a short id
    // but no path or host.
    if (transport == "ws") {
        server.vlessWsPath = "/ws";
        server.vlessWsHost = "cdn.example.test";
    } else if (transport == "xhttp") {
        server.xhttpPath = "/xh";
        server.xhttpHost = "xh.example.test";
    } else {
        server.vlessShortId = "a1b2c3d4";
    }
    return server;
}

// A JSON value as text: a string's content, anything else in its JSON form.
QString s(const OJson& value)
{
    // dump() would keep the quotes and escapes of a string, so strings are taken out by get().
    // Numbers do go through dump(), which is why a port is compared as text: 10831 becomes
    // "10831".
    return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
}

// Throws when the generator returned nothing or the text is not valid JSON, so a test cannot go on
// with an empty document. The ordered type keeps the keys as written, and later dump() comparisons
// therefore check key order too.
OJson parse(const std::optional<QString>& text)
{
    return OJson::parse(text.value().toStdString());
}
} // namespace

class XrayConfigGeneratorTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;
    // Holds both geo folders and deletes them with the test object.
    QTemporaryDir _scratch;
    // Both geo files here have exactly 1,000,000 bytes, enough for smart routing.
    QString _usableGeo;
    // Here geosite.dat is one byte short, which makes the generator give up smart routing.
    QString _shortGeo;
    // Filled by the callback from generator(); a test that runs the generator twice clears it in
    // between if it must tell the runs apart.
    QStringList _log;

    // The log callback captures this, so the generator must not outlive the test object. The
    // second callback chooses the fingerprint by index; 0 gives the first one, seen as fp=chrome
    // in the log.
    XrayConfigGenerator generator()
    {
        return XrayConfigGenerator([this](const QString& line) { _log << line; }, [](int) { return 0; });
    }

    // The mode is a word of these tests, not of the generator: "smart-nogeo" turns into routing
    // mode "smart" with the short geo folder. Only the two smart variants set physicalIp.
    XrayConfigGenerator::Request request(const QString& mode)
    {
        XrayConfigGenerator::Request r;
        r.serverAddress = "203.0.113.7";
        r.serviceDomainHosts = {"one.example.test", "two.example.test", "three.example.test"};
        if (mode == "global") {
            r.routingMode = "global";
            r.binDir = _usableGeo;
        } else {
            r.routingMode = "smart";
            r.physicalIp = "192.168.1.20";
            r.binDir = mode == "smart" ? _usableGeo : _shortGeo;
        }
        return r;
    }

private slots:
    void initTestCase()
    {
        _platform = TestPlatform::install();
        // If the folder could not be created, QtTest stops here and runs none of the tests, since
        // all of them share this setup.
        QVERIFY(_scratch.isValid());
        _usableGeo = _scratch.filePath("usable");
        _shortGeo = _scratch.filePath("short");
        EngineTestAssets::writeFile(_usableGeo + "/geoip.dat", QByteArray(1000000, 'i'));
        EngineTestAssets::writeFile(_usableGeo + "/geosite.dat", QByteArray(1000000, 's'));
        EngineTestAssets::writeFile(_shortGeo + "/geoip.dat", QByteArray(1000000, 'i'));
        // 999,999 against 1,000,000 bytes pins the size limit from both sides. The contents are
        // filler, so the tests depend on the sizes and not on real geo data.
        EngineTestAssets::writeFile(_shortGeo + "/geosite.dat", QByteArray(999999, 's'));
    }

    // QtTest calls this before each data row as well, so a line found in _log belongs to the
    // current row.
    void init() { _log.clear(); }

    // The whole document byte for byte: key order, indentation, every value.
    void matchesGoldenDocument_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("duzErozu");
        // Three transports, three modes and two ad-block settings make 18 rows. The row name
        // equals the golden file's base name, for example ws-smart-nogeo-plain.
        for (const QString transport : {"ws", "xhttp", "tcp"})
            for (const QString mode : {"global", "smart", "smart-nogeo"})
                for (const bool duz : {false, true})
                    QTest::addRow("%s-%s-%s", qPrintable(transport), qPrintable(mode), duz ? "adblock" : "plain")
                        << transport << mode << duz;
    }

    void matchesGoldenDocument()
    {
        QFETCH(QString, transport);
        QFETCH(QString, mode);
        QFETCH(bool, duzErozu);
        XrayConfigGenerator::Request r = request(mode);
        r.duzErozu = duzErozu;
        const auto text = generator().generate(vlessServer(transport), r);
        // Must come before *text is read, because dereferencing an empty optional is undefined.
        QVERIFY(text);
        const QString golden = QStringLiteral("%1/%2-%3-%4.json").arg(goldenDir, transport, mode, duzErozu ? "adblock" : "plain");
        // With the variable set to exactly "1", the output replaces the golden file right before
        // it is read back. Such a run regenerates the files and does not detect a changed
        // document; any other value leaves them alone.
        if (qEnvironmentVariable("QUORVIA_UPDATE_GOLDEN") == "1")
            EngineTestAssets::writeFile(golden, text->toUtf8());
        QCOMPARE(*text, QString::fromUtf8(EngineTestAssets::readFile(golden)));
    }

    void smartModeWithoutGeoFilesIsTheGlobalDocument()
    {
        const auto global = generator().generate(vlessServer("ws"), request("global"));
        XrayConfigGenerator::Request noGeo = request("smart-nogeo");
        // The global request carries no physicalIp, so it is cleared here too. The two requests
        // then differ only in routing mode and geo folder, and the whole texts can be compared.
        noGeo.physicalIp.reset();
        // Drops the lines of the global run, so the warnings below must come from the smart one.
        _log.clear();
        QCOMPARE(generator().generate(vlessServer("ws"), noGeo), global);
        QVERIFY(_log.contains("WARNING: Geo files too small - geosite: 999999, geoip: 1000000"));
        QVERIFY(_log.contains("WARNING: Smart routing geo files missing or invalid, using global mode"));
        // A folder that does not exist has to end in the same document as a file that is too
        // small.
        XrayConfigGenerator::Request missing = noGeo;
        missing.binDir = _scratch.filePath("nothing-here");
        QCOMPARE(generator().generate(vlessServer("ws"), missing), global);
    }

    void transportIsCaseSensitive()
    {
        Server server = vlessServer("ws");
        // Set after vlessServer() has filled in the WebSocket fields, so only the spelling
        // differs. "WS" is not recognised and the result is the tcp form with Reality and the
        // default flow.
        server.vlessTransport = "WS";
        const OJson doc = parse(generator().generate(server, request("global")));
        QCOMPARE(s(doc["outbounds"][0]["streamSettings"]["network"]), "tcp");
        QCOMPARE(s(doc["outbounds"][0]["streamSettings"]["security"]), "reality");
        QCOMPARE(s(doc["outbounds"][0]["settings"]["vnext"][0]["users"][0]["flow"]), "xtls-rprx-vision");
    }

    void webSocketWithoutHostUsesTheServerName()
    {
        Server server = vlessServer("ws");
        server.vlessWsHost.reset();
        server.vlessWsPath.reset();
        OJson doc = parse(generator().generate(server, request("global")));
        // This reference points into doc and is not valid once doc is assigned again below; the
        // last check indexes doc afresh for that reason.
        const OJson& stream = doc["outbounds"][1]["streamSettings"];
        QCOMPARE(s(stream["tlsSettings"]["serverName"]), "sni.example.test");
        // Dumping the whole object shows that a missing path becomes "/" and that a missing host
        // leaves no key at all, not even an empty one.
        QCOMPARE(stream["wsSettings"].dump(), std::string(R"({"path":"/"})"));
        QVERIFY(_log.contains("WebSocket transport: host=null, path=null, fp=chrome"));

        // With the SNI gone as well, the TLS name falls back to a fixed default, so the field is
        // still filled.
        server.vlessSni.reset();
        doc = parse(generator().generate(server, request("global")));
        QCOMPARE(s(doc["outbounds"][0]["streamSettings"]["tlsSettings"]["serverName"]), "www.microsoft.com");
    }

    void requiredFieldsForEveryTransport_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("message");
        // Five broken inputs for each of three transports give 15 rows. Ports 0 and 65536 are the
        // first values outside either end of the range.
        for (const QString transport : {"ws", "xhttp", "tcp"}) {
            QTest::addRow("%s without uuid", qPrintable(transport)) << transport << "uuid" << "Error: VLESS UUID is required";
            QTest::addRow("%s with empty uuid", qPrintable(transport)) << transport << "empty uuid" << "Error: VLESS UUID is required";
            QTest::addRow("%s without key", qPrintable(transport)) << transport << "key" << "Error: VLESS public key is required";
            QTest::addRow("%s with port 0", qPrintable(transport)) << transport << "port 0" << "Error: VLESS server port is outside 1-65535";
            QTest::addRow("%s with port 65536", qPrintable(transport)) << transport << "port 65536" << "Error: VLESS server port is outside 1-65535";
        }
    }

    void requiredFieldsForEveryTransport()
    {
        QFETCH(QString, transport);
        QFETCH(QString, missing);
        QFETCH(QString, message);
        Server server = vlessServer(transport);
        // One field is broken per row. A word without a branch of its own would fall through to
        // the last one and remove the public key, so a new kind of row needs a new branch.
        if (missing == "uuid")
            server.vlessUuid.reset();
        else if (missing == "empty uuid")
            server.vlessUuid = "";
        else if (missing == "port 0")
            server.port = 0;
        else if (missing == "port 65536")
            server.port = 65536;
        else
            server.vlessPublicKey.reset();
        QCOMPARE(generator().generate(server, request("global")), std::nullopt);
        // Comparing the complete list shows that the error is the only line logged.
        QCOMPARE(_log, QStringList{message});
    }

    void presentEmptyTextsAreWrittenUnchanged()
    {
        Server server = vlessServer("tcp");
        // An empty flow is kept as "", while an unset one gets a default, as
        // transportIsCaseSensitive() shows. The UUID differs: there, empty counts as missing.
        server.vlessFlow = "";
        server.vlessShortId = "";
        const OJson doc = parse(generator().generate(server, request("global")));
        QCOMPARE(s(doc["outbounds"][0]["settings"]["vnext"][0]["users"][0]["flow"]), "");
        QCOMPARE(s(doc["outbounds"][1]["streamSettings"]["realitySettings"]["shortId"]), "");
    }

    void movedPortsAppearInTheInbounds()
    {
        XrayConfigGenerator::Request r = request("global");
        // Five different numbers, so that a mix-up shows. The fifth lands in metrics_in, the first
        // in the second inbound and the third in the third; the second and fourth are not looked
        // at here.
        r.ports = {10818, 10817, 10829, 10820, 10831};
        const OJson doc = parse(generator().generate(vlessServer("tcp"), r));
        QCOMPARE(s(doc["inbounds"][0]["tag"]), "metrics_in");
        QCOMPARE(s(doc["inbounds"][0]["port"]), QString("10831"));
        QCOMPARE(s(doc["inbounds"][1]["port"]), QString("10818"));
        QCOMPARE(s(doc["inbounds"][2]["port"]), QString("10829"));
    }

    void fingerprintIsDrawnOnceForBothOutbounds()
    {
        // Walks through indexes 0 to 4, one for each fingerprint, and expects the matching entry
        // of fingerprints() in the first two outbounds alike.
        for (int pick = 0; pick < 5; ++pick) {
            XrayConfigGenerator chosen([](const QString&) {}, [pick](int count) {
                Q_ASSERT(count == 5);
                return pick;
            });
            const OJson doc = parse(chosen.generate(vlessServer("xhttp"), request("global")));
            const QString expected = XrayConfigGenerator::fingerprints()[pick];
            QCOMPARE(s(doc["outbounds"][0]["streamSettings"]["tlsSettings"]["fingerprint"]), expected);
            QCOMPARE(s(doc["outbounds"][1]["streamSettings"]["tlsSettings"]["fingerprint"]), expected);
        }
    }

    // Xray reads the hello fragmentation only from a freedom outbound's settings; a "fragment"
    // under sockopt would be ignored and the proxy would send its hello whole.
    void fragmentingProxyDialsThroughAFreedomOutbound_data()
    {
        QTest::addColumn<QString>("transport");
        for (const QString transport : {"ws", "xhttp", "tcp"})
            QTest::newRow(qPrintable(transport)) << transport;
    }

    void fragmentingProxyDialsThroughAFreedomOutbound()
    {
        QFETCH(QString, transport);
        const OJson doc = parse(generator().generate(vlessServer(transport), request("smart")));
        const OJson& outbounds = doc["outbounds"];
        QCOMPARE(s(outbounds[0]["tag"]), "proxy"); // the first outbound stays the default one
        const OJson& proxySockopt = outbounds[0]["streamSettings"]["sockopt"];
        const OJson& plainSockopt = outbounds[1]["streamSettings"]["sockopt"];
        QVERIFY(!plainSockopt.contains("dialerProxy"));

        const OJson* dialer = nullptr;
        for (const OJson& outbound : outbounds) {
            // value() with a default copes with outbounds that have no streamSettings or sockopt.
            // Indexing a const JSON object with a missing key would be undefined.
            QVERIFY(!outbound.value("streamSettings", OJson::object()).value("sockopt", OJson::object()).contains("fragment"));
            // Without a dialerProxy the name reads as "", no tagged outbound matches, and dialer
            // stays null for the check after the loop.
            if (outbound["tag"] == proxySockopt.value("dialerProxy", ""))
                dialer = &outbound;
        }
        QVERIFY2(dialer, "the proxy's dialer outbound is missing");
        QCOMPARE(s((*dialer)["protocol"]), "freedom");
        QCOMPARE((*dialer)["settings"]["fragment"].dump(),
                 std::string(R"({"packets":"tlshello","length":"100-200","interval":"10-20"})"));
        // The dialer has to connect by itself; naming a further dialer would lengthen the chain or
        // close it into a loop.
        QVERIFY(!(*dialer)["streamSettings"]["sockopt"].contains("dialerProxy"));
        QCOMPARE((*dialer)["streamSettings"]["sockopt"].dump(), plainSockopt.dump());
        // Works on a copy because doc is const. Apart from dialerProxy, the proxy, the plain
        // outbound and the dialer must share the same socket options.
        OJson proxyWithoutDialer = proxySockopt;
        proxyWithoutDialer.erase("dialerProxy");
        QCOMPARE(proxyWithoutDialer.dump(), plainSockopt.dump());
        // The dialer is reached through dialerProxy only, so no routing rule may send traffic to
        // it directly.
        for (const OJson& rule : doc["routing"]["rules"])
            QVERIFY(rule["outboundTag"] != (*dialer)["tag"]);
    }

    void outsideTextsStayValuesOfTheDocument()
    {
        Server server = vlessServer("ws");
        // Pasted in unescaped, this path would end its string early and open a second inbounds
        // list. Three inbounds and an unchanged path after parsing show that it was escaped.
        server.vlessWsPath = "/p\"}],\"inbounds\":[{\"port\":1}]//\n";
        server.name = "evil\"name";
        const OJson doc = parse(generator().generate(server, request("global")));
        QCOMPARE(doc["inbounds"].size(), size_t(3));
        QCOMPARE(s(doc["outbounds"][0]["streamSettings"]["wsSettings"]["path"]), *server.vlessWsPath);
    }

    void logNeverCarriesTheUserId()
    {
        XrayConfigGenerator::Request r = request("smart");
        // Split tunneling and smart mode bring more log lines into the search below.
        r.splitTunneling = true;
        r.excludedApps = {"a.exe", "b.exe"};
        QVERIFY(generator().generate(vlessServer("ws"), r));
        QVERIFY(_log.contains("Split tunneling enabled with 2 excluded apps"));
        QVERIFY(_log.contains("Direct outbound configured with sendThrough=192.168.1.20"));
        QVERIFY(_log.contains("DEBUG: Direct outbound sendThrough = 192.168.1.20"));
        // This is the first group of the UUID from vlessServer(), so a shortened id in the log
        // would be found too.
        QVERIFY(!_log.join('\n').contains("0f8e6c52"));
    }
};

// The class lives in a .cpp file, so the moc output has to be included after it for Q_OBJECT to
// link.
QV_REGISTER_TEST(XrayConfigGeneratorTest)
#include "XrayConfigGeneratorTest.moc"
