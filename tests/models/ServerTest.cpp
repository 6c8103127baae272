/*
 * Pins how a server entry is read from loosely typed JSON, how it is written, copied, compared and
 * shown, and that its credentials stay out of console lines, error texts and toString. Most slots
 * read an entry text into a Server and compare either members or the JSON written by toJson. Whole
 * servers are compared through that JSON, because their equality looks at the id alone. Tests of
 * console output put a ConsoleCapture in place before the first read, since fromJson prints while
 * it reads.
 */
#include "base/Console.h"
#include "models/Server.h"
#include "support/ConsoleCapture.h"
#include "support/TestJson.h"
#include "support/TestRegistry.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

namespace {

using TestJson::json;

// Returns a Server and not an optional, so it suits entries that must be accepted. Tests of
// rejected entries call Server::fromJson themselves to get at the error text.
Server read(const QString& text)
{
    return TestJson::readRecord<Server>(text);
}

// These texts are distinctive and do not occur in the other fields of the full entry, so finding
// one in a console line or error means that a credential was printed.
const char* const secretPassword = "pw-Secret-1234";
const char* const secretUuid = "3f2c9a4e-uuid-secret-8d1b";
const char* const secretHysteria = "hy2-Secret-5678";

// Every field with a value, credentials included. (Built in code: a raw text spanning lines
// would confuse moc.)
Json fullEntryJson()
{
    // Some values are of a kind that reading has to convert: the id is a number but becomes text,
    // the load of 12.4 becomes 12, and the longitude is an integer for a real field. The entry is
    // neither premium nor hysteria2, so its speed limits of 100 and 20 stay as given.
    return Json{{"id", 17}, {"name", "Tokyo 1"}, {"location", "Tokyo"}, {"country_code", "JP"}, {"city", "Tokyo"},
                {"country", "Japan"}, {"host", "203.0.113.7"}, {"port", 443}, {"protocol", "VLESS"},
                {"is_active", true}, {"is_favorite", true}, {"ping", 35}, {"load", 12.4}, {"is_premium", false},
                {"icon_url", "https://cdn.invalid/jp.png"}, {"latitude", 35.68}, {"longitude", 139},
                {"username", "alice"}, {"password", secretPassword}, {"ovpn_config", "client\ndev tun"},
                {"last_connected", "2024-05-01T09:30:12.345678"}, {"connection_count", 4},
                {"vpn_type", "vless"}, {"vless_uuid", secretUuid}, {"vless_public_key", "pubkey"},
                {"vless_short_id", "ab12"}, {"vless_sni", "www.example.com"}, {"vless_flow", "xtls-rprx-vision"},
                {"vless_url", "vless://x"}, {"name_cn", "东京 1"}, {"active_connections", 5}, {"max_connections", 300},
                {"default_speed_limit", 100}, {"reduced_speed_limit", 20}, {"speed_limit_threshold_gb", 50},
                {"region_online_count", 9}, {"region_total_connections", 11}, {"vless_transport", "ws"},
                {"vless_ws_path", "/ws"}, {"vless_ws_host", "ws.example.com"}, {"xhttp_path", "/x"},
                {"xhttp_host", "x.example.com"}, {"hysteria2_password", secretHysteria}, {"hysteria2_port", 8443},
                {"hysteria2_sni", "hy.example.com"}, {"hysteria2_up_mbps", 50}, {"hysteria2_down_mbps", 200},
                {"hysteria2_port_range", "20000-30000"}};
}

QString fullEntry()
{
    // Going through text makes the tests use the parser too, as a real answer would.
    return QString::fromStdString(fullEntryJson().dump());
}

bool mentionsSecret(const QString& text)
{
    // Looks for whole credentials only; a shortened or masked one would not count as a mention.
    return text.contains(secretPassword) || text.contains(secretUuid) || text.contains(secretHysteria);
}

} // namespace

class ServerTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and data row, so the echo setting does not depend on which
    // slot ran earlier.
    void init() { Console::setEcho(false); }

    void emptyMapGivesDefaults()
    {
        const Server s = read("{}");
        for (const QString& text : {s.id, s.name, s.location, s.countryCode, s.city, s.country, s.host})
            QVERIFY(text.isEmpty());
        QCOMPARE(s.port, 1194);
        QCOMPARE(s.protocol, QString("OpenVPN"));
        QVERIFY(s.isActive);
        QVERIFY(!s.isFavorite);
        QVERIFY(!s.isPremium);
        QCOMPARE(s.ping + s.load + s.connectionCount + s.activeConnections + s.regionOnlineCount + s.regionTotalConnections, 0);
        QCOMPARE(s.maxConnections, 200);
        // The VPN type and the transport are optional members, yet reading an entry without them
        // gives a fixed text. The optional fields checked below stay unset instead, so callers can
        // tell that nothing was sent.
        QCOMPARE(s.vpnType, std::optional<QString>("openvpn"));
        QCOMPARE(s.vlessTransport, std::optional<QString>("tcp"));
        QVERIFY(!s.flagUrl && !s.latitude && !s.password && !s.lastConnected && !s.vlessUuid && !s.nameCn);
        QVERIFY(!s.defaultSpeedLimit && !s.reducedSpeedLimit && !s.speedLimitThresholdGb && !s.hysteria2Port);
        QVERIFY(!s.hysteria2PortRange);
    }

    // Each row: one entry, the key of toJson to look at, the value expected there.
    void readsLenientFieldsAndAliases_data()
    {
        // The expected column holds dumped JSON, so it checks the kind as well as the value: a
        // text carries its quotes, as in "17" for the id, and a number such as 8443 does not.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("id number as text") << R"({"id": 17})" << "id" << R"("17")";
        QTest::newRow("id null is empty") << R"({"id": null})" << "id" << R"("")";
        QTest::newRow("port digit text") << R"({"port": "8443"})" << "port" << "8443";
        // Blanks around the number and a leading plus sign are accepted.
        QTest::newRow("port blank sign text") << R"({"port": " +8443 "})" << "port" << "8443";
        // Hexadecimal text is understood: 0x1BB is 256 + 176 + 11 = 443.
        QTest::newRow("port hex text") << R"({"port": "0x1BB"})" << "port" << "443";
        QTest::newRow("port no number") << R"({"port": "https"})" << "port" << "1194";
        // Halves round away from zero: 443.5 gives 444, and further down a load of -2.5 gives -3.
        QTest::newRow("port real rounds up") << R"({"port": 443.5})" << "port" << "444";
        QTest::newRow("port huge real") << R"({"port": 1e300})" << "port" << "1194";
        // This is the largest unsigned 64-bit number. It does not fit a signed one, so the port
        // takes its default of 1194 where a plain conversion would wrap to -1.
        QTest::newRow("port above 64 bits") << R"({"port": 18446744073709551615})" << "port" << "1194";
        // A boolean is not taken as the number 1; it counts as unreadable and gives the default.
        QTest::newRow("port boolean") << R"({"port": true})" << "port" << "1194";
        QTest::newRow("ping array") << R"({"ping": [1]})" << "ping" << "0";
        QTest::newRow("load text real") << R"({"load": "55.5"})" << "load" << "56";
        QTest::newRow("load negative half") << R"({"load": -2.5})" << "load" << "-3";
        QTest::newRow("load no number") << R"({"load": "busy"})" << "load" << "0";
        // A finite load too large for an integer falls back to 0, whereas an infinite or NaN load
        // rejects the entry, as the rows of rejectsWrongKindsUnderStrictKeys_data show.
        QTest::newRow("load huge finite") << R"({"load": 1e300})" << "load" << "0";
        QTest::newRow("max connections default") << R"({})" << "max_connections" << "200";
        QTest::newRow("max connections text") << R"({"max_connections": "250"})" << "max_connections" << "250";
        // icon_url is looked at first and flag_url only when it is null or missing. Whichever is
        // used, the value is written under flag_url.
        QTest::newRow("flag from icon_url") << R"({"icon_url": "a", "flag_url": "b"})" << "flag_url" << R"("a")";
        QTest::newRow("flag_url when icon_url null") << R"({"icon_url": null, "flag_url": "b"})" << "flag_url" << R"("b")";
        QTest::newRow("speed limit camel alias") << R"({"defaultSpeedLimit": 70})" << "default_speed_limit" << "70";
        // The camel-case alias is tried not only when the main key is missing but also when its
        // value cannot be read as a number: "fast" is skipped and 9 is used.
        QTest::newRow("speed limit alias when unreadable")
            << R"({"reduced_speed_limit": "fast", "reducedSpeedLimit": 9})" << "reduced_speed_limit" << "9";
        QTest::newRow("threshold alias") << R"({"speedLimitThresholdGb": "30"})" << "speed_limit_threshold_gb" << "30";
        // The dump shows 35.0, which proves that the integer was stored as a real.
        QTest::newRow("latitude integer as real") << R"({"latitude": 35})" << "latitude" << "35.0";
        QTest::newRow("vpn type absent") << R"({})" << "vpn_type" << R"("openvpn")";
        QTest::newRow("transport absent") << R"({})" << "vless_transport" << R"("tcp")";
        // A date alone becomes midnight, and the written form carries milliseconds even when they
        // are zero.
        QTest::newRow("last connected date alone")
            << R"({"last_connected": "2024-05-01"})" << "last_connected" << R"("2024-05-01T00:00:00.000")";
        QTest::newRow("last connected blank for T")
            << R"({"last_connected": "2024-05-01 09:30:12"})" << "last_connected" << R"("2024-05-01T09:30:12.000")";
    }
    void readsLenientFieldsAndAliases()
    {
        QFETCH(QString, entry);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // Looking at the written form lets one slot check fields of different C++ types by key.
        const Json written = read(entry).toJson();
        QCOMPARE(QString::fromStdString(written.at(key.toStdString()).dump()), expected);
    }

    void rejectsWrongKindsUnderStrictKeys_data()
    {
        // The key column is the text that the error must contain, so that a log reader can find
        // the field at fault. The last two rows have no key to name, and there the message has to
        // say that an object was expected.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("key");
        QTest::newRow("name number") << R"({"name": 5})" << "name";
        QTest::newRow("host object") << R"({"host": {}})" << "host";
        QTest::newRow("protocol boolean") << R"({"protocol": false})" << "protocol";
        QTest::newRow("country code array") << R"({"country_code": ["JP"]})" << "country_code";
        // The is_active and is_favorite flags take real booleans only, unlike the premium keys,
        // which also accept "1", "true" and the integer 1.
        QTest::newRow("is_active text true") << R"({"is_active": "true"})" << "is_active";
        QTest::newRow("is_favorite number 1") << R"({"is_favorite": 1})" << "is_favorite";
        QTest::newRow("optional text number") << R"({"vless_sni": 1})" << "vless_sni";
        QTest::newRow("credential number") << R"({"vless_uuid": 12345})" << "vless_uuid";
        // Only null passes the search on to flag_url. A wrong kind in icon_url rejects the entry
        // even though a usable flag_url is there.
        QTest::newRow("icon url number") << R"({"icon_url": 3, "flag_url": "b"})" << "icon_url";
        QTest::newRow("vpn type number") << R"({"vpn_type": 2})" << "vpn_type";
        // Coordinates must be JSON numbers; the digit text that port, load and the speed limits
        // accept is refused here.
        QTest::newRow("latitude text") << R"({"latitude": "35.6"})" << "latitude";
        QTest::newRow("last connected number") << R"({"last_connected": 1714550000})" << "last_connected";
        QTest::newRow("last connected no date") << R"({"last_connected": "yesterday"})" << "last_connected";
        QTest::newRow("load text inf") << R"({"load": "inf"})" << "load";
        QTest::newRow("load text Infinity") << R"({"load": "-Infinity"})" << "load";
        // 1e999 is beyond the range of a double, so it is rejected like the infinities, and not
        // replaced by 0 like the text "busy".
        QTest::newRow("load text overflowing") << R"({"load": "1e999"})" << "load";
        QTest::newRow("load text nan") << R"({"load": "NaN"})" << "load";
        QTest::newRow("entry is an array") << R"([1, 2])" << "object";
        QTest::newRow("entry is a text") << R"("server")" << "object";
    }
    void rejectsWrongKindsUnderStrictKeys()
    {
        QFETCH(QString, entry);
        QFETCH(QString, key);
        QString error;
        QVERIFY(!Server::fromJson(json(entry), &error));
        QVERIFY2(error.contains(key), qPrintable(error));
    }

    void premiumRule_data()
    {
        // The rows fix an order of decision: is_premium settles the matter as soon as it is not
        // null, premium is asked only otherwise, and a hysteria2 server is premium whatever both
        // say.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("premium");
        QTest::newRow("is_premium text 1") << R"({"is_premium": "1"})" << true;
        QTest::newRow("is_premium TrUe") << R"({"is_premium": "TrUe"})" << true;
        // "yes" is a value but not a true one, so the result is false and premium is not
        // consulted.
        QTest::newRow("is_premium yes beats premium true") << R"({"is_premium": "yes", "premium": true})" << false;
        QTest::newRow("is_premium false beats premium true") << R"({"is_premium": false, "premium": true})" << false;
        QTest::newRow("is_premium null, premium true") << R"({"is_premium": null, "premium": true})" << true;
        QTest::newRow("premium integer 1") << R"({"premium": 1})" << true;
        // Among integers only 1 means true; a nonzero test would wrongly accept 2.
        QTest::newRow("premium integer 2") << R"({"premium": 2})" << false;
        // The real 1.0 does not count as true, yet it is not null either, so it still keeps
        // premium from being consulted.
        QTest::newRow("is_premium real is no value") << R"({"is_premium": 1.0, "premium": true})" << false;
        // The VPN type overrides even an explicit false, and its capitals do not matter.
        QTest::newRow("hysteria2 any capitals") << R"({"is_premium": false, "vpn_type": "HyStEria2"})" << true;
        QTest::newRow("vless not forced") << R"({"vpn_type": "vless"})" << false;
    }
    void premiumRule()
    {
        QFETCH(QString, entry);
        QFETCH(bool, premium);
        QCOMPARE(read(entry).isPremium, premium);
    }

    void premiumSpeedCap_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<qint64>("defaultLimit");
        QTest::addColumn<qint64>("reducedLimit");
        // Premium servers have both limits cut to at most 40: 100 becomes 40, and the text "50" is
        // first read as a number and then cut as well.
        QTest::newRow("premium capped") << R"({"is_premium": true, "default_speed_limit": 100, "reduced_speed_limit": "50"})"
                                        << qint64(40) << qint64(40);
        QTest::newRow("not premium kept") << R"({"default_speed_limit": 100, "reduced_speed_limit": "50"})"
                                          << qint64(100) << qint64(50);
        // The cap is an upper bound and not a fixed value: 30 stays 30, and 40, exactly at the
        // bound, stays too.
        QTest::newRow("premium below cap kept") << R"({"is_premium": true, "default_speed_limit": 30, "reduced_speed_limit": 40})"
                                                << qint64(30) << qint64(40);
        // The cap has to come after the aliases are resolved and after the VPN type has made the
        // server premium. Applied earlier, it would leave 41 and 1000 in place.
        QTest::newRow("hysteria2 capped through aliases")
            << R"({"vpn_type": "hysteria2", "defaultSpeedLimit": 41, "reducedSpeedLimit": 1000})" << qint64(40) << qint64(40);
    }
    void premiumSpeedCap()
    {
        QFETCH(QString, entry);
        QFETCH(qint64, defaultLimit);
        QFETCH(qint64, reducedLimit);
        const Server s = read(entry);
        QCOMPARE(s.defaultSpeedLimit, std::optional<qint64>(defaultLimit));
        QCOMPARE(s.reducedSpeedLimit, std::optional<qint64>(reducedLimit));
    }

    void premiumWithoutLimitsStaysWithout()
    {
        const Server s = read(R"({"is_premium": true})");
        // The cap must not turn a missing limit into 40, since unset means that no limit was sent.
        QVERIFY(!s.defaultSpeedLimit && !s.reducedSpeedLimit);
    }

    void writesEveryKeyInFixedOrder()
    {
        // Order is part of what is checked, so a new field has to be added here at the place where
        // toJson writes it. The aliases icon_url, premium and the camel-case names are read but
        // not written.
        const QStringList expected = {
            "id", "name", "location", "country_code", "city", "country", "host", "port", "protocol", "is_active",
            "is_favorite", "ping", "load", "is_premium", "flag_url", "latitude", "longitude", "username", "password",
            "ovpn_config", "last_connected", "connection_count", "vpn_type", "vless_uuid", "vless_public_key",
            "vless_short_id", "vless_sni", "vless_flow", "vless_url", "vless_transport", "vless_ws_path",
            "vless_ws_host", "xhttp_path", "xhttp_host", "hysteria2_password", "hysteria2_port", "hysteria2_sni",
            "hysteria2_up_mbps", "hysteria2_down_mbps", "hysteria2_port_range", "name_cn", "active_connections",
            "max_connections", "default_speed_limit", "reduced_speed_limit", "speed_limit_threshold_gb",
            "region_online_count", "region_total_connections"};
        QStringList keys;
        // A Server without any values shows that unset fields are still written, as null, and not
        // left out.
        const Json written = Server{}.toJson();
        for (auto it = written.begin(); it != written.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys, expected);
        QVERIFY(written.at("flag_url").is_null() && written.at("last_connected").is_null());
        QVERIFY(written.at("port").is_number_integer() && written.at("is_active").is_boolean());
    }

    void roundTripsThroughJsonText()
    {
        const Server original = read(fullEntry());
        const auto decoded = JsonUtil::parse(JsonUtil::dump(original.toJson()));
        QVERIFY(decoded);
        const auto back = Server::fromJson(*decoded);
        QVERIFY(back);
        // Comparing with == would pass on equal ids alone; the dumped texts compare all written
        // fields.
        QCOMPARE(JsonUtil::dump(back->toJson()), JsonUtil::dump(original.toJson()));
        // Of the fraction .345678, 345 are the milliseconds and 678 the microseconds, so this
        // fails if writing stops at three decimals.
        QCOMPARE(back->lastConnected->microsecond(), 678);
        QCOMPARE(back->hysteria2PortRange, std::optional<QString>("20000-30000"));
    }

    void roundTripFillsOnlyTheTransport()
    {
        // Built directly and not read, so the default that fromJson gives the transport has not
        // been applied yet.
        Server built{.id = "1", .name = "n", .vpnType = "vless"};
        QVERIFY(!built.vlessTransport);
        const auto back = Server::fromJson(built.toJson());
        QVERIFY(back);
        QCOMPARE(back->vlessTransport, std::optional<QString>("tcp"));
        Server expected = *back;
        // Clearing the one field that reading filled in must give back the written form of the
        // original; any other difference means that reading changed something else.
        expected.vlessTransport.reset();
        QCOMPARE(JsonUtil::dump(expected.toJson()), JsonUtil::dump(built.toJson()));
    }

    void copyWithReplacesOnlyTheGivenFields()
    {
        const Server source = read(fullEntry());
        const Server copy = source.copyWith({.activeConnections = 42, .nameCn = "东京"});
        QCOMPARE(copy.activeConnections, 42);
        QCOMPARE(copy.nameCn, std::optional<QString>("东京"));
        // The expected result is the source's JSON with two keys replaced, so a field that
        // copyWith forgets to carry over shows up here.
        Json expected = source.toJson();
        expected["active_connections"] = 42;
        expected["name_cn"] = "东京";
        QCOMPARE(JsonUtil::dump(copy.toJson()), JsonUtil::dump(expected));
        // With no field given, the copy equals the source in all that toJson writes.
        QCOMPARE(JsonUtil::dump(source.copyWith({}).toJson()), JsonUtil::dump(source.toJson()));
    }

    void equalityAndHashFollowTheId()
    {
        const Server a{.id = "7", .name = "A"};
        const Server b{.id = "7", .name = "B", .port = 1};
        const Server c{.id = "8", .name = "A"};
        // Name and port differ, yet the servers are equal, because the id alone decides.
        QVERIFY(a == b);
        QVERIFY(a != c);
        // QSet and QHash need equal values to have equal hashes, so the hash must not take in
        // anything that equality ignores.
        QCOMPARE(qHash(a), qHash(b));
        QSet<Server> set{a, b, c};
        // a and b share the id 7 and take one place, c takes the other.
        QCOMPARE(set.size(), 2);
    }

    void derivedMembers()
    {
        QCOMPARE((Server{.vpnType = "vless", .vlessTransport = "ws"}).displayProtocol(), QString("VLESS + Reality (WS)"));
        // An unset transport is shown as TCP, and the VPN type is matched without regard to
        // capitals.
        QCOMPARE((Server{.vpnType = "VLESS"}).displayProtocol(), QString("VLESS + Reality (TCP)"));
        QCOMPARE((Server{.vpnType = "hysteria2"}).displayProtocol(), QString("Hysteria 2 (UDP/QUIC)"));
        // Without a VPN type, the protocol text is shown as it stands.
        QCOMPARE((Server{.protocol = "WireGuard", .vpnType = std::nullopt}).displayProtocol(), QString("WireGuard"));
        QVERIFY(!(Server{.vpnType = std::nullopt}).isHysteria2());
        QVERIFY((Server{.vpnType = "Hysteria2"}).isHysteria2());

        // A port of 0 and an empty SNI count as not set, so the general port 443 and the host take
        // their place.
        const Server hy{.host = "203.0.113.9", .port = 443, .vpnType = "hysteria2", .hysteria2Port = 0, .hysteria2Sni = ""};
        QCOMPARE(hy.effectiveHysteria2Port(), 443);
        QCOMPARE(hy.effectiveHysteria2Sni(), QString("203.0.113.9"));
        const Server hy2{.host = "h", .hysteria2Port = 8443, .hysteria2Sni = "sni"};
        QCOMPARE(hy2.effectiveHysteria2Port(), 8443);
        QCOMPARE(hy2.effectiveHysteria2Sni(), QString("sni"));

        // The country code is lowered for the file name, which matters where file names are
        // case-sensitive.
        QCOMPARE((Server{.countryCode = "US"}).flagImagePath(), QString("assets/flags/us.png"));

        const Server named{.name = "Tokyo", .nameCn = "东京"};
        QCOMPARE(named.getLocalizedName(QLocale("zh_CN")), QString("东京"));
        QCOMPARE(named.getLocalizedName(QLocale("en_US")), QString("Tokyo"));
        // An empty Chinese name counts as missing, so even a Chinese locale gets the plain name
        // and not a blank one.
        QCOMPARE((Server{.name = "Tokyo", .nameCn = ""}).getLocalizedName(QLocale("zh")), QString("Tokyo"));
    }

    void printsPremiumLinesWithTheirExactTexts()
    {
        ConsoleCapture console(false);
        read(R"({"name": "Tokyo 1", "premium": "yes", "vpn_type": "hysteria2"})");
        read(R"({"is_premium": 1})");
        // Each read prints two lines: the raw values first, then the result. "yes" on its own is
        // not true, so the first server is premium only through its VPN type. A missing name or
        // key prints as null.
        QCOMPARE(console.lines(), QStringList({
                                      "[Server.fromJson] Tokyo 1: premium=yes, is_premium=null",
                                      "[Server.fromJson] Tokyo 1: Parsed isPremium=true",
                                      "[Server.fromJson] null: premium=null, is_premium=1",
                                      "[Server.fromJson] null: Parsed isPremium=true",
                                  }));
    }

    void consoleLinesStayOneLineAndShowNoNestedValues()
    {
        ConsoleCapture console(false);
        read(R"({"name": "a\nb", "premium": {"password": "nested-secret"}})");
        // The line break in the name becomes a blank, so an entry cannot spread over several
        // lines, and the nested object is shown only by its kind, which keeps its contents out of
        // the log.
        QCOMPARE(console.lines().first(), QString("[Server.fromJson] a b: premium=<object>, is_premium=null"));
    }

    void noCredentialInConsoleOrErrorsOrText()
    {
        ConsoleCapture console(false);
        const Server s = read(fullEntry());
        QCOMPARE(s.password, std::optional<QString>(secretPassword));
        QCOMPARE(s.vlessUuid, std::optional<QString>(secretUuid));
        const QString printed = s.toString();
        // The whole text is compared, so adding a field to toString fails here and makes one think
        // about whether it may be shown.
        QCOMPARE(printed, QString("Server(id: 17, name: Tokyo 1, location: Tokyo, ping: 35, load: 12)"));
        // Reads the server's own written form as well, so that the console check below covers that
        // path too.
        Server::fromJson(s.toJson());

        // A rejected entry's reason names the key, never the value.
        Json bad = json(fullEntry());
        // is_active accepts booleans only, so the credential itself is the offending value, which
        // is the case where an error text would most easily quote it.
        bad["is_active"] = secretPassword;
        QString error;
        QVERIFY(!Server::fromJson(bad, &error));
        QVERIFY(!mentionsSecret(error));

        // Without any output the next check would pass for nothing.
        QVERIFY(!console.lines().isEmpty());
        QVERIFY2(!mentionsSecret(console.text()), qPrintable(console.text()));
    }

    // Hostile values in every key, truncated documents and flipped bytes: each entry either
    // reads or fails cleanly, never crashes, throws or leaks a credential.
    void survivesHostileInput()
    {
        ConsoleCapture console(false);
        const Json base = json(fullEntry());
        // Besides wrong kinds, the values sit at the edges of number parsing: a hex prefix without
        // digits, a hex number one below the smallest signed 64-bit value, and digits too long for
        // 64 bits. Text that is not valid UTF-8 and a very long text test reading as well as
        // writing.
        const QList<Json> hostile = {
            Json(nullptr), Json(true), Json(-1), Json(1.5), Json(1e308), Json(-1e308),
            Json(std::numeric_limits<std::uint64_t>::max()), Json(std::numeric_limits<qint64>::min()),
            Json(""), Json("  "), Json("0x"), Json("-0x8000000000000001"), Json("99999999999999999999999"),
            Json("nan"), Json(std::string("\xff\xfe\x80 bad utf-8")), Json::array(), Json::object(),
            json(R"({"a": [1, {"b": null}]})"), Json(std::string(100000, 'x'))};
        int accepted = 0;
        int rejected = 0;
        for (auto it = base.begin(); it != base.end(); ++it) {
            for (const Json& value : hostile) {
                // Starts from the full entry each time, so only one key is wrong and the outcome
                // belongs to that key.
                Json entry = base;
                entry[it.key()] = value;
                QString error;
                const auto server = Server::fromJson(entry, &error);
                if (server) {
                    ++accepted;
                    JsonUtil::dump(server->toJson()); // writing must not throw on odd text either
                    QVERIFY(!server->toString().isEmpty());
                } else {
                    ++rejected;
                    QVERIFY(!error.isEmpty());
                }
            }
        }
        // Both outcomes must occur, or the loop would have tried only one of the two branches
        // above.
        QVERIFY(accepted > 0 && rejected > 0);

        const std::string text = JsonUtil::dump(base);
        // Cuts the text at every seventh length from 0 on; what still parses is read, and a
        // refusal is fine as long as nothing crashes or throws.
        for (size_t length = 0; length < text.size(); length += 7) {
            const auto parsed = JsonUtil::parse(std::string_view(text).substr(0, length));
            if (parsed)
                Server::fromJson(*parsed);
        }
        // A fixed seed gives the same mutated texts on each run, so a failure can be repeated.
        QRandomGenerator random(20240501);
        for (int round = 0; round < 300; ++round) {
            // Mutating a new copy each round keeps the damage to three bytes at most, so the text
            // stays close to a real entry.
            std::string mutated = text;
            for (int flips = 0; flips < 3; ++flips)
                mutated[random.bounded(int(mutated.size()))] = char(random.bounded(256));
            if (const auto parsed = JsonUtil::parse(mutated))
                Server::fromJson(*parsed);
        }
        // Checked once at the end, since the capture has collected the output of the value sweep,
        // the cut texts and the mutated ones.
        QVERIFY(!mentionsSecret(console.text()));
    }
};

QV_REGISTER_TEST(ServerTest)
#include "ServerTest.moc"
