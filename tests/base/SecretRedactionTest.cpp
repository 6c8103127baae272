/*
 * Checks that SecretRedaction takes secrets out of text meant for the log and leaves the harmless
 * text around them. Fixed rows cover chosen shapes, each with the pieces that must vanish and one
 * that must stay; other tests cover values that never close, deep nesting and a body that comes
 * already parsed. For the random test, PlantedBodyGenerator builds bodies and records in
 * PlantedBody where each secret stands, and survivingSecret then searches the logged text for
 * slices of them.
 */
#include "base/SecretRedaction.h"
#include "support/TestRegistry.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

QString repeated(char letter, int count)
{
    return QString(count, QChar(letter));
}

// The full replacement for a body of which nothing may be shown: with the marker "<redacted>", a
// body of 30 characters becomes "<redacted> (30 characters)".
QString lengthOnly(const QString& body)
{
    return QStringLiteral("%1 (%2 characters)").arg(SecretRedaction::marker).arg(body.size());
}

// A body with secrets planted in it, each remembered by where it stands, so that a check can
// look for any piece of a secret in what is logged.
struct PlantedBody
{
    // Positions count from the start of the text, so they stay valid only while the text grows at
    // its end or is shortened through cut().
    struct Span
    {
        qsizetype start;
        qsizetype length;
    };

    QString text;
    QList<Span> secrets;

    void add(const QString& part) { text += part; }
    // The start is taken before the text grows: planting 4 characters after 6 others records the
    // span 6, 4.
    void plant(const QString& secret)
    {
        secrets.append({text.size(), secret.size()});
        text += secret;
    }
    // Keeps the first length characters, with the secrets as far as they are kept.
    void cut(qsizetype length)
    {
        text.truncate(length);
        QList<Span> kept;
        // With a cut at 10, a secret at 8 of length 5 shrinks to length 2, and one that starts at
        // 10 or later is dropped, as none of it is left in the text.
        for (Span span : secrets)
            if (span.start < length)
                kept.append({span.start, qMin(span.length, length - span.start)});
        secrets = kept;
    }
};

// Random bodies of three shapes: valid JSON, JSON broken off with an unclosed tail, and prose.
// Secrets go where the client masks them: under secret keys (any case, any value kind), in
// share links, and, where the text is not JSON, after "Bearer" and in key=value pairs.
class PlantedBodyGenerator
{
public:
    // The same seed gives the same bodies, but the random state runs on from one body to the next:
    // a given round can be repeated only by generating the ones before it too.
    explicit PlantedBodyGenerator(quint32 seed) : _random(seed) {}

    // Clears the state left by an earlier body. With _textSecrets still set, string values would
    // get Bearer and key=value secrets, which are planted only in text that is not JSON.
    PlantedBody validJson()
    {
        PlantedBody body;
        _links.clear();
        _textSecrets = false;
        object(body, 0);
        return body;
    }

    // Builds a whole object, mostly cuts it at a random place, then adds a tail that keeps it from
    // parsing.
    PlantedBody brokenJson()
    {
        PlantedBody body;
        _links.clear();
        _textSecrets = true;
        object(body, 0);
        // A link cut before its "@" cannot be told from a bare host name; a logged body is
        // never cut, so the cut is moved past such a link.
        qsizetype cutAt = _random.bounded(int(body.text.size())) + 1;
        // For a user part at 20 with length 15, the "@" stands at 35. A cut from 21 to 35 would
        // lose it and is moved to 36, the first that keeps it. A cut at 20 may stay, since nothing
        // of the secret is left.
        for (const PlantedBody::Span& link : _links)
            if (cutAt > link.start && cutAt <= link.start + link.length)
                cutAt = link.start + link.length + 1;
        // One body in three stays uncut; the tail below makes it invalid all the same.
        if (_random.bounded(3) != 0)
            body.cut(cutAt);
        // The array is never closed, so the text is no valid JSON. If the cut fell inside a
        // string, the first quote of this tail closes it, which keeps the value from running open
        // to the end.
        body.add(R"(,"a":[1)");
        return body;
    }

    // Strings together two to seven parts, since the upper bound is exclusive. Five of the six
    // cases plant a secret, each followed by text that marks its end.
    PlantedBody prose()
    {
        PlantedBody body;
        body.add("error");
        for (int part = 0, parts = _random.bounded(2, 8); part < parts; ++part) {
            body.add(' ' + word() + ' ');
            switch (_random.bounded(6)) {
            case 0:
                body.add(mixedCase(secretKey()) + '=');
                // A token holds no "&", blank, comma or quote, so the text added after it clearly
                // ends the value here and in the cases below.
                body.plant(token());
                body.add("&next=1");
                break;
            case 1:
                body.add("Authorization: Bearer ");
                body.plant(token());
                break;
            case 2:
                link(body);
                break;
            case 3:
                body.add('"' + mixedCase(secretKey()) + "\": \"");
                body.plant(jsonText());
                body.add("\"");
                break;
            case 4:
                body.add('"' + mixedCase(secretKey()) + "\":");
                body.plant(token());
                body.add(",");
                break;
            default:
                body.add(word());
                break;
            }
        }
        return body;
    }

private:
    static inline const QString letters = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    static inline const QStringList secretKeys{
        "token", "access_token", "refresh_token", "user_token", "password", "new_password", "current_password",
        "vless_uuid", "uuid", "hysteria2_password", "two_factor_secret", "secret", "vless_url", "ovpn_config"};
    static inline const QStringList fillerKeys{"id", "host", "name", "port", "data", "items", "note", "region"};
    static inline const QStringList fillerWords{"ok", "server", "list", "Tokyo", "retry", "later", "plan"};

    QRandomGenerator _random;
    // Set while the body will not be valid JSON; textSecretInString reads it to decide whether a
    // string value may hold a secret.
    bool _textSecrets = false;
    // The user parts of the links in the current body. Only brokenJson reads them, to place its
    // cut; links added by prose are cleared by the next JSON body.
    QList<PlantedBody::Span> _links;

    QString word() { return fillerWords[_random.bounded(int(fillerWords.size()))]; }
    QString secretKey() { return secretKeys[_random.bounded(int(secretKeys.size()))]; }
    QString blanks() { return QStringList{"", " ", "\n  "}[_random.bounded(3)]; }

    // Raises about one letter in four, since secret keys must be recognised in any case.
    QString mixedCase(QString text)
    {
        for (QChar& c : text)
            if (_random.bounded(4) == 0)
                c = c.toUpper();
        return text;
    }

    // Mostly short, now and then longer than a regular expression engine's stack allows.
    int secretLength() { return _random.bounded(20) == 0 ? _random.bounded(20000, 40000) : _random.bounded(12, 40); }

    // Adds single characters and, about one time in ten, a whole unit if there are any. A unit
    // goes in undivided, so an escape never loses its second half; a unit of two characters can
    // make the text one longer than drawn.
    QString randomText(const QString& extras, const QStringList& units = {})
    {
        const QString alphabet = letters + extras;
        QString text;
        for (int length = secretLength(); text.size() < length;) {
            if (!units.isEmpty() && _random.bounded(10) == 0)
                text += units[_random.bounded(int(units.size()))];
            else
                text += alphabet[_random.bounded(int(alphabet.size()))];
        }
        return text;
    }

    // Quotes and backslashes come only as complete escape pairs, so the text can stand inside a
    // JSON string without ending it early.
    QString jsonText() { return randomText(" /@-.~", {"\\\"", "\\\\"}); }
    QString token() { return randomText("-._~+/"); }

    // Only the user part is planted; the scheme before it and the host after it are not secret. As
    // the user part may itself contain "@", "/" and ":", hiding it only up to the first of these
    // would leave the rest readable.
    void link(PlantedBody& body)
    {
        body.add(mixedCase(QStringList{"vless://", "hysteria2://", "hy2://"}[_random.bounded(3)]));
        const qsizetype start = body.text.size();
        body.plant(randomText("-/%:.~@"));
        _links.append({start, body.text.size() - start});
        body.add("@h1.example:443?sni=s#name");
    }

    // Writes one to four members, of which about three in ten have a secret key. It calls value(),
    // which may come back here one level deeper.
    void object(PlantedBody& body, int depth)
    {
        body.add("{");
        for (int member = 0, members = _random.bounded(1, 5); member < members; ++member) {
            if (member > 0)
                body.add(",");
            if (_random.bounded(10) < 3) {
                secretMember(body);
            } else {
                body.add('"' + fillerKeys[_random.bounded(int(fillerKeys.size()))] + "\":" + blanks());
                value(body, depth);
            }
        }
        body.add("}");
    }

    void value(PlantedBody& body, int depth)
    {
        // From depth 3 on, only the four cases without nesting can be drawn, which ends the
        // recursion between value() and object().
        switch (_random.bounded(depth >= 3 ? 4 : 6)) {
        case 0:
            body.add(QString::number(_random.bounded(100000)));
            break;
        case 1:
            body.add('"' + word() + '"');
            break;
        case 2:
            body.add("\"");
            link(body);
            body.add("\"");
            break;
        case 3:
            textSecretInString(body);
            break;
        case 4:
            object(body, depth + 1);
            break;
        default:
            body.add("[");
            value(body, depth + 1);
            body.add(",");
            value(body, depth + 1);
            body.add("]");
            break;
        }
    }

    void textSecretInString(PlantedBody& body)
    {
        // In valid JSON a harmless word takes the place of the secret, so the number of cases in
        // value() is the same for both kinds of body.
        if (!_textSecrets) {
            body.add('"' + word() + '"');
        } else if (_random.bounded(2) == 0) {
            body.add("\"Authorization: Bearer ");
            body.plant(token());
            body.add("\"");
        } else {
            body.add("\"a=1&" + mixedCase(secretKey()) + '=');
            body.plant(token());
            body.add("&b=2\"");
        }
    }

    // Half of the values are strings, a quarter are bare numbers and a quarter are objects.
    void secretMember(PlantedBody& body)
    {
        body.add('"' + mixedCase(secretKey()) + '"' + blanks() + ':' + blanks());
        switch (_random.bounded(4)) {
        case 0:
            // Six digits joined to nine give a number of 15, long enough for the 12-character
            // slices that survivingSecret looks for.
            body.plant(QString::number(_random.bounded(100000, 999999)) +
                       QString::number(_random.bounded(100000000, 999999999)));
            break;
        case 1:
            // The inner keys "k" and "m" are harmless in themselves. Both strings must still
            // vanish, because everything below a secret key is secret, at any depth.
            body.add(R"({"k":")");
            body.plant(jsonText());
            body.add(R"(","n":[1,{"m":")");
            body.plant(jsonText());
            body.add(R"("}]})");
            break;
        default:
            body.add("\"");
            body.plant(jsonText());
            body.add("\"");
            break;
        }
    }
};

// The secrets' pieces that would show a leak: a dozen characters at eight places of each.
QString survivingSecret(const PlantedBody& body, const QString& logged)
{
    constexpr int piece = 12;
    for (const PlantedBody::Span& span : body.secrets) {
        const QString secret = body.text.mid(span.start, span.length);
        // The generator makes no secret shorter than 12 characters, so only one shortened by cut()
        // is passed over here.
        if (secret.size() < piece)
            continue;
        for (int place = 0; place < 8; ++place) {
            // Spreads the eight slices evenly from the first character to the last: a secret of 26
            // characters is sampled at 0, 2, 4 and so on up to 14, where the slice ends at 26. A
            // value that was masked only in part is thus noticed at either end.
            const QString slice = secret.mid((secret.size() - piece) * place / 7, piece);
            if (logged.contains(slice))
                return slice;
        }
    }
    return QString();
}

} // namespace

class SecretRedactionTest : public QObject
{
    Q_OBJECT

private slots:
    // The secret column may list several pieces separated by "|", none of which may appear in the
    // log. The kept column is one piece that must still be there.
    void loggableBodyHidesEverySecret_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("kept");
        QTest::newRow("token in JSON") << R"({"data":{"token":"T-1","user":{"id":7}}})" << "T-1" << R"("id":7)";
        QTest::newRow("server credentials")
            << R"({"data":[{"host":"h1","password":"P-1","vless_uuid":"U-1","hysteria2_password":"H-1"}]})"
            << "P-1|U-1|H-1" << R"("host":"h1")";
        QTest::newRow("share link under its key") << R"({"vless_url":"vless://U-2@h2:443?sni=x#n"})" << "U-2" << "vless_url";
        QTest::newRow("share link under another key") << R"({"note":"vless://U-3@h3:443"})" << "U-3" << "@h3:443";
        QTest::newRow("hysteria2 link in text") << "see hysteria2://H-2@h4:8443 now" << "H-2" << "@h4:8443 now";
        QTest::newRow("token in text") << R"(oops {"token": "T-2", broken)" << "T-2" << "oops";
        QTest::newRow("form pair") << "user_id=1&password=P-2&x=y" << "P-2" << "user_id=1";
        QTest::newRow("bearer header") << "Authorization: Bearer T-3" << "T-3" << "Authorization: Bearer ";
        QTest::newRow("raw slash in a link's user part, JSON")
            << R"({"note":"hysteria2://Pw-4/sl/ash@h5:8443"})" << "Pw-4|sl/ash" << "@h5:8443";
        QTest::newRow("raw slash in a link's user part, text") << "use hy2://Pw-5/x/Y@h6:443 now" << "Pw-5|x/Y" << "@h6:443 now";
        QTest::newRow("raw at sign in a link's user part")
            << R"({"note":"VLESS://U-4@half/U-5@h7:443?sni=s"})" << "U-4|U-5|half" << "@h7:443?sni=s";
        QTest::newRow("object under a secret key in broken JSON")
            << "{\"secret\":{\"k\":\"S-1\",\"m\":[\"S-2\"]},\"host\":\"h8\"" << "S-1|S-2" << R"("host":"h8")";
        QTest::newRow("blanks inside a quoted secret") << "{\"Password\" : \"P-3 and P-4\", broken" << "P-3|P-4" << "broken";
        QTest::newRow("long secret in broken JSON")
            << "{\"token\":\"SECRET" + repeated('x', 22000) + "\",\"a\":[1" << "SECRET|xxxxxxxxxx" << "\"a\":[1";
        QTest::newRow("long inline configuration in broken JSON")
            << "{\"ovpn_config\":\"<key>" + repeated('k', 30000) + "</key>\",\"a\":[1" << "<key>|kkkkkkkkkk"
            << "\"a\":[1";
        // Invalid JSON whose strings a writer escaped: "/" as "\/", or a document inside a string.
        QTest::newRow("escaped share link under a harmless key")
            << "{\"note\":\"vless:\\/\\/ID-1@host:443?x=1\", broken" << "ID-1" << "@host:443?x=1";
        QTest::newRow("escaped hysteria2 link in text") << "see HY2:\\/\\/Pw-6@h9:443 now" << "Pw-6" << "@h9:443 now";
        QTest::newRow("escaped link with an escaped slash in the user part")
            << "{\"note\":\"hysteria2:\\/\\/Pw\\/7@h10:443\", broken" << "Pw|7" << "@h10:443";
        QTest::newRow("secret key inside an escaped document")
            << "{\"data\":\"{\\\"password\\\":\\\"P-6 and P-7\\\",\\\"id\\\":3}\", broken" << "P-6|P-7" << "\\\"id\\\":3";
        // In the body, the quote between T-5 and T-6 stands behind three backslashes, escaped once
        // for each level, while the one that ends the value stands behind a single backslash.
        // Stopping at the first quote would leave T-6 readable.
        QTest::newRow("token inside an escaped document with a quote in it")
            << "{\"data\":\"{\\\"token\\\":\\\"T-5\\\\\\\"T-6\\\"}\", broken" << "T-5|T-6" << "data";
        // The escaped quote and two letters, repeated 8000 times, make a value of 32000 characters
        // with an escape at every fourth.
        QTest::newRow("long escaped secret in text")
            << "oops \"user_token\": \"" + QString("\\\"tt").repeated(8000) + "\" broken" << "tt" << "broken";
    }

    void loggableBodyHidesEverySecret()
    {
        QFETCH(QString, body);
        QFETCH(QString, secret);
        QFETCH(QString, kept);
        const QString logged = SecretRedaction::loggableBody(body);
        for (const QString& one : secret.split('|'))
            QVERIFY2(!logged.contains(one), qPrintable(logged));
        QVERIFY2(logged.contains(kept), qPrintable(logged));
        // Without this check, a result that merely dropped the secret, with no sign that something
        // was hidden, would pass too. The message is shortened because some bodies run to tens of
        // thousands of characters.
        QVERIFY2(logged.contains(SecretRedaction::marker), qPrintable(logged.left(2000)));
    }

    // Where a secret value opens and never closes, the secret may run to the end of the text,
    // so nothing of the text can be shown.
    void unclosedSecretValueLeavesOnlyTheLength_data()
    {
        QTest::addColumn<QString>("body");
        QTest::newRow("unterminated string") << "{\"a\":1,\"password\":\"P-5 still going";
        // The body ends right after a backslash, so a reader that skips the escaped character has
        // to notice that none follows.
        QTest::newRow("escape at the very end") << "{\"token\":\"T-4\\";
        QTest::newRow("unclosed object") << "{\"secret\":{\"k\":\"S-3\",\"m\":[1,2]";
        // The two braces stand inside the open string and close nothing, so neither the string nor
        // the object ends.
        QTest::newRow("string left open inside an object") << "{\"two_factor_secret\":{\"k\":\"S-4}}";
        QTest::newRow("long unterminated value") << "{\"vless_uuid\":\"" + repeated('u', 40000);
    }

    // Compares the whole result, so not even the harmless start of the body, such as the member
    // "a" in the first row, may be shown.
    void unclosedSecretValueLeavesOnlyTheLength()
    {
        QFETCH(QString, body);
        QCOMPARE(SecretRedaction::loggableBody(body), lengthOnly(body));
    }

    void plantedSecretsNeverSurvive()
    {
        constexpr quint32 seed = 20240917;
        PlantedBodyGenerator generate(seed);
        for (int round = 0; round < 1500; ++round) {
            const int shape = round % 5;
            // Of every five rounds two give valid JSON, two broken JSON and one prose: 600, 600
            // and 300 of the 1500.
            const PlantedBody body = shape < 2 ? generate.validJson() : shape < 4 ? generate.brokenJson() : generate.prose();
            const QString logged = SecretRedaction::loggableBody(body.text);
            const QString survivor = survivingSecret(body, logged);
            // The three texts go into one arg() call on purpose. Random text may contain a "%"
            // followed by a digit, which a later separate arg() call would take for a place to
            // fill.
            QVERIFY2(survivor.isEmpty(), qPrintable(QString("seed %1, round %2: \"%3\" survives in %4 from %5")
                                                        .arg(seed)
                                                        .arg(round)
                                                        .arg(survivor, logged.left(400), body.text.left(400))));
        }
    }

    // The body is 65600 brackets with nothing secret in them, so it must come back unchanged.
    // Handling that uses stack for each level would be at risk here.
    void deeplyNestedBodyIsLoggedWithoutCrashing()
    {
        const QString body = QString(32800, '[') + QString(32800, ']');
        QCOMPARE(SecretRedaction::loggableBody(body), body);
    }

    void containerNestedPastTheParseLimitIsHiddenWhole()
    {
        // Only code can build such a value; a parsed document never gets this deep.
        Json value = Json{{"token", "T-4"}};
        // Each turn wraps the value in one more array, which leaves the token below 5000 levels.
        for (int i = 0; i < 5000; ++i)
            value = Json::array({std::move(value)});
        value = Json{{"keep", 1}, {"deep", std::move(value)}};
        const std::string logged = JsonUtil::dump(SecretRedaction::redact(value));
        QVERIFY(logged.find("T-4") == std::string::npos);
        // The outer levels are still shown as they are; the marker must replace what lies too
        // deep. The keys are expected in the order they were added, not sorted by name.
        QVERIFY(logged.starts_with(R"({"keep":1,"deep":[[[)"));
        QVERIFY(logged.find(SecretRedaction::marker) != std::string::npos);
    }

    void parsedBodyIsNotParsedAgain()
    {
        const QString body = R"({"token":"T-5","n":1})";
        // Differs from the text in "n" on purpose: the 2 in the result shows that the parsed
        // document was used, as the text would have given 1.
        const Json parsed = Json{{"token", "T-5"}, {"n", 2}};
        QCOMPARE(SecretRedaction::loggableBody(body, &parsed), QString(R"({"token":"<redacted>","n":2})"));
        // With a null pointer there is no parsed document, and the body text itself is redacted.
        QCOMPARE(SecretRedaction::loggableBody("Bearer T-6", nullptr), QString("Bearer <redacted>"));
    }
};

QV_REGISTER_TEST(SecretRedactionTest)
#include "SecretRedactionTest.moc"
