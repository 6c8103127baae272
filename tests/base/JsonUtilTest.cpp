/*
 * Tests the JSON helpers from both ends: tables of small documents fix what the strict and lenient
 * readers accept, and generated texts push the parser to its limits of depth, width and size. The
 * generators above the class build nested, random and damaged documents. The fuzz test at the end
 * joins them, with the plain nlohmann library as the reference for validity and content. Parsing
 * reports failure through an empty result and an error text, so the tests check for a value before
 * they use it.
 */
#include "base/Json.h"
#include "support/TestRegistry.h"

#include <QRandomGenerator>
#include <QTest>
#include <string>

namespace {

// Repeats open and close depth times around inner: a depth of 2 with brackets around 1 gives
// [[1]]. The reserve is the exact final length, so the deep rows grow without reallocation.
std::string nested(std::size_t depth, const std::string& open, const std::string& inner, const std::string& close)
{
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

// The deepest nesting of a text that is valid JSON: brackets outside strings.
std::size_t depthOf(const std::string& text)
{
    // The depth goes up at an opening bracket and down at a closing one, and the peak is kept. For
    // {"a":["]"]} it goes 1, 2, skips the bracket inside the string and returns to 0, so the
    // answer is 2.
    std::size_t depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the character after it, so an escaped quote does not end the
            // string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// A random document of the kinds the backend sends, sometimes nested past the limit.
std::string randomDocument(QRandomGenerator& random, int depth)
{
    // Past depth 700 just the four scalar kinds are left, which ends the recursion. This depth
    // counts generator calls and the 700 added for a chain, so it is not the nesting of the text.
    const int kind = depth > 700 ? int(random.bounded(4)) : int(random.bounded(7));
    switch (kind) {
    case 0: return std::to_string(random.bounded(-1000, 1000));
    case 1: return random.bounded(2) ? "3.0" : "-1.5e3";
    case 2: return random.bounded(2) ? "true" : "null";
    // The string holds an escaped quote and a non-ASCII letter, so it exercises both the escape
    // handling and the UTF-8 path.
    case 3: return "\"k\\\"" + std::to_string(random.bounded(50)) + "\u00e9\"";
    case 4: {
        std::string text = "[";
        const int count = int(random.bounded(3));
        for (int i = 0; i < count; ++i) {
            if (i)
                text += ',';
            text += randomDocument(random, depth + 1);
        }
        return text + "]";
    }
    case 5: {
        // Keys come from four names, so the two members of one object can share a key, and the
        // result has to match the library there too.
        std::string text = "{";
        const int count = int(random.bounded(3));
        for (int i = 0; i < count; ++i)
            text += std::string(i ? "," : "") + "\"key" + std::to_string(random.bounded(4)) + "\":" +
                    randomDocument(random, depth + 1);
        return text + "}";
    }
    default: // a long single chain, to cross the depth limit now and then
        // The chain has 400 to 619 levels, so on its own it may stay below or go past the limit of
        // 512. A chain started at depth 0 passes 700 on, which still allows a second chain inside
        // it: at least 800 levels together.
        return nested(random.bounded(400, 620), "[", randomDocument(random, depth + 700), "]");
    }
}

// Cuts the text, inserts a fragment, overwrites one byte or leaves it alone, with equal chance.
// The result can still be valid JSON, for instance when one digit replaces another, so callers
// must not take a changed text for a broken one.
std::string mutated(QRandomGenerator& random, std::string text)
{
    static const std::string garbage[] = {"[", "]", "{", "}", ",", ":", "\"", "\\", "\xff", "\xc3", "\0", "1e99999", "nul"};
    switch (random.bounded(4)) {
    // The upper bound of bounded is exclusive, so the + 1 lets the cut keep the whole text, and
    // below lets a fragment land at its very end.
    case 0: return text.substr(0, random.bounded(quint64(text.size() + 1)));
    case 1: {
        const std::size_t at = random.bounded(quint64(text.size() + 1));
        return text.insert(at, garbage[random.bounded(int(std::size(garbage)))]);
    }
    case 2:
        if (!text.empty())
            text[random.bounded(quint64(text.size()))] = char(random.bounded(256));
        return text;
    default: return text;
    }
}

} // namespace

class JsonUtilTest : public QObject
{
    Q_OBJECT

private slots:
    void strictIntegerTellsAbsentFromWrongKind_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("value");
        QTest::newRow("integer") << R"({"v": 3600})" << int(JsonUtil::ReadStatus::ok) << qint64(3600);
        // The strict reader goes by how the number is written, not by its value: 3600.0 is a real
        // and is refused.
        QTest::newRow("real with zero fraction") << R"({"v": 3600.0})" << int(JsonUtil::ReadStatus::wrongKind) << qint64(0);
        QTest::newRow("text") << R"({"v": "3600"})" << int(JsonUtil::ReadStatus::wrongKind) << qint64(0);
        // An explicit null counts as absent, just like a missing key, not as a wrong kind.
        QTest::newRow("null") << R"({"v": null})" << int(JsonUtil::ReadStatus::absent) << qint64(0);
        QTest::newRow("missing") << R"({})" << int(JsonUtil::ReadStatus::absent) << qint64(0);
        // This is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one, whose
        // largest value is 9223372036854775807.
        QTest::newRow("above 64 bits") << R"({"v": 18446744073709551615})" << int(JsonUtil::ReadStatus::wrongKind) << qint64(0);
    }
    void strictIntegerTellsAbsentFromWrongKind()
    {
        QFETCH(QString, document);
        QFETCH(int, status);
        QFETCH(qint64, value);
        const Json json = *JsonUtil::parse(document.toUtf8());
        const auto read = JsonUtil::readInteger(json, "v");
        QCOMPARE(int(read.status), status);
        // The value is compared for the refused rows as well, so a failed read has to leave it at
        // 0.
        QCOMPARE(read.value, value);
    }

    void lenientInteger_data()
    {
        // The column holds JSON source: 17 is a number there, while "8443" with its own quotes is
        // a JSON string.
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("hasValue");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("integer") << "17" << true << qint64(17);
        QTest::newRow("digit text") << R"("8443")" << true << qint64(8443);
        QTest::newRow("text with blanks and sign") << R"("  -42 ")" << true << qint64(-42);
        QTest::newRow("hex text") << R"("0x1F")" << true << qint64(31);
        QTest::newRow("no number") << R"("abc")" << false << qint64(0);
        QTest::newRow("half rounds away from zero") << "443.5" << true << qint64(444);
        // This row tells the rounding rule apart from rounding to even, which would also turn
        // 443.5 into 444 but would give -2 here.
        QTest::newRow("negative half") << "-2.5" << true << qint64(-3);
        // The value is far outside the 64-bit range, so the reader gives nothing instead of
        // converting it.
        QTest::newRow("huge real") << "1e300" << false << qint64(0);
        QTest::newRow("boolean") << "true" << false << qint64(0);
    }
    void lenientInteger()
    {
        QFETCH(QString, value);
        QFETCH(bool, hasValue);
        QFETCH(qint64, expected);
        const auto parsed = JsonUtil::parseInteger(*JsonUtil::parse(value.toUtf8()));
        QCOMPARE(parsed.has_value(), hasValue);
        if (hasValue)
            QCOMPARE(*parsed, expected);
    }

    void lenientBoolean_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("expected"); // -1 nothing, 0 false, 1 true
        QTest::newRow("true") << "true" << 1;
        QTest::newRow("text TRUE") << R"("TrUe")" << 1;
        QTest::newRow("text 1") << R"("1")" << 1;
        // Among texts, "1" and "true" in whatever case count as true here. Other text is false,
        // not missing, and so is the integer 2, while a real gives no answer at all.
        QTest::newRow("text yes") << R"("yes")" << 0;
        QTest::newRow("integer 1") << "1" << 1;
        QTest::newRow("integer 2") << "2" << 0;
        QTest::newRow("real 1.0") << "1.0" << -1;
    }
    void lenientBoolean()
    {
        QFETCH(QString, value);
        QFETCH(int, expected);
        const auto parsed = JsonUtil::parseBoolean(*JsonUtil::parse(value.toUtf8()));
        QCOMPARE(parsed.has_value() ? int(*parsed) : -1, expected);
    }

    void keepsIntegerAndRealApartAndKeyOrder()
    {
        // Sorting the keys would put a before b, and merging the number kinds would write 3.0 as
        // 3. Either would change the text.
        const Json json = *JsonUtil::parse(QByteArray(R"({"b":3,"a":3.0})"));
        QCOMPARE(JsonUtil::dump(json), std::string(R"({"b":3,"a":3.0})"));
    }

    void malformedInputGivesNothing()
    {
        // The two directions differ on purpose in what they tolerate: parsing refuses a cut
        // document and bytes that are not UTF-8, while dumping still has to produce text from a
        // bad string.
        QVERIFY(!JsonUtil::parse(QByteArray("{\"a\": ")).has_value());
        QVERIFY(!JsonUtil::parse(QByteArray("{\"a\": \"\xff\xfe\"}")).has_value());
        Json withBadText = Json::object();
        withBadText["a"] = std::string("\xff");
        QVERIFY(!JsonUtil::dump(withBadText).empty()); // replaced, not thrown
    }

    void nestingPastTheLimitIsAFormatError_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("parses");
        const std::size_t limit = JsonUtil::maxDepth;
        // A member added after a deep one makes the object grow while the deep value is in it.
        QTest::newRow("deep array inside an object that grows")
            << QByteArray::fromStdString("{\"a\":" + nested(58000, "[", "", "]") + ",\"b\":0}") << false;
        QTest::newRow("deep array") << QByteArray::fromStdString(nested(32800, "[", "", "]")) << false;
        QTest::newRow("deep objects") << QByteArray::fromStdString(nested(40000, "{\"a\":", "1", "}")) << false;
        // The text is malformed as well as too deep, and the check below still expects the error
        // to name the depth.
        QTest::newRow("unclosed deep array") << QByteArray::fromStdString(std::string(100000, '[')) << false;
        QTest::newRow("at the limit") << QByteArray::fromStdString(nested(limit, "[", "", "]")) << true;
        QTest::newRow("one past the limit") << QByteArray::fromStdString(nested(limit + 1, "[", "", "]")) << false;
        // The innermost array counts as a level too: 511 objects around [] make 512.
        QTest::newRow("objects at the limit")
            << QByteArray::fromStdString(nested(limit - 1, "{\"a\":", "[]", "}") ) << true;
    }
    void nestingPastTheLimitIsAFormatError()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, parses);
        const JsonUtil::ParseResult result = JsonUtil::parseReporting(text.toStdString());
        QCOMPARE(result.document.has_value(), parses);
        if (parses) {
            // Parsing and dumping must give back the same bytes, so no level is lost at the limit.
            QCOMPARE(JsonUtil::dumpBytes(*result.document), text);
            Json copy = *result.document; // every walk of a legal document stays within the stack
            // Each refused row has more than 512 opening brackets, so its error has to speak of
            // the depth and not of some other syntax fault.
            QVERIFY(copy == *result.document);
        } else if (text.count('[') + text.count('{') > qsizetype(JsonUtil::maxDepth)) {
            QVERIFY2(result.error.find("deeper than 512") != std::string::npos, result.error.c_str());
        }
    }

    void wideObjectKeepsEveryKeyInOrder()
    {
        constexpr int count = 200000;
        std::string text = "{";
        // Keys are written from k199999 down to k0, so key k stands at position count - 1 - k, and
        // neither sorting nor reversal goes unnoticed. A comma precedes each key but the first.
        for (int i = count - 1; i >= 0; --i)
            text += (i == count - 1 ? "\"k" : ",\"k") + std::to_string(i) + "\":" + std::to_string(i);
        text += ",\"k5\":\"last\"}";
        const std::optional<Json> json = JsonUtil::parse(text);
        QVERIFY(json && json->is_object());
        // The second k5 adds no member, so the size stays at 200000.
        QCOMPARE(json->size(), size_t(count));
        QCOMPARE(json->begin().key(), std::string("k199999"));
        QCOMPARE((--json->end()).key(), std::string("k0"));
        // A repeated key keeps its first place and takes the last value.
        QCOMPARE(std::next(json->begin(), count - 1 - 5).key(), std::string("k5"));
        QCOMPARE(JsonUtil::readText(*json, "k5").value, QString("last"));
        // The samples leave out 5, since that key now holds text and no longer its own number.
        for (int i : {0, 1, 77777, count - 1})
            QCOMPARE(JsonUtil::readInteger(*json, std::string("k").append(std::to_string(i))).value, qint64(i));
        QVERIFY(JsonUtil::isAbsent(*json, "k200000"));
    }

    void textLongerThanTheLimitIsRefused()
    {
        // The first limit is the depth, the second the length in bytes: [1,2,3] has 7 and passes,
        // [1,2,3,4] has 9 and is refused.
        const JsonUtil::ParseLimits limits{JsonUtil::maxDepth, 8};
        QVERIFY(JsonUtil::parse(std::string_view("[1,2,3]"), limits).has_value());
        const JsonUtil::ParseResult result = JsonUtil::parseReporting("[1,2,3,4]", limits);
        QVERIFY(!result.document);
        QVERIFY2(result.error.find("larger than 8 bytes") != std::string::npos, result.error.c_str());
        QCOMPARE(JsonUtil::answerLimits.maxBytes, size_t(16 * 1024 * 1024));
    }

    // Random, truncated, over-nested and corrupted documents: the parser never crashes, accepts
    // exactly the valid documents within the limit, and reads them as the plain library does.
    void fuzzedInputNeverCrashes()
    {
        // The fixed seed gives the same documents on every run, so a failing round can be
        // repeated.
        QRandomGenerator random(20240611);
        int accepted = 0, refusedForDepth = 0;
        for (int round = 0; round < 2500; ++round) {
            const std::string text = mutated(random, randomDocument(random, 0));
            const JsonUtil::ParseResult result = JsonUtil::parseReporting(text);
            const bool valid = nlohmann::ordered_json::accept(text);
            // The library's verdict comes first because depthOf relies on valid JSON: a stray
            // closing bracket would take its unsigned depth below zero.
            const bool withinLimit = valid && depthOf(text) <= JsonUtil::maxDepth;
            QVERIFY2(result.document.has_value() == withinLimit, text.substr(0, 200).c_str());
            if (!result.document) {
                QVERIFY(!result.error.empty());
                // Adds 1 for a valid text and 0 for a broken one. A valid text gets here only when
                // it is nested too deep, as the check above has already matched the outcome with
                // the limit.
                refusedForDepth += valid;
                continue;
            }
            ++accepted;
            // The indent of -1 gives the compact form, and the replace handler keeps a bad byte
            // from throwing, so the two dumps can be compared as plain text.
            const std::string reference = nlohmann::ordered_json::parse(text).dump(-1, ' ', false,
                                                                                   Json::error_handler_t::replace);
            QCOMPARE(JsonUtil::dump(*result.document), reference);
        }
        // These floors keep the test from passing emptily: if the generator changed so that hardly
        // a document was accepted or too deep, the loop above would prove little.
        QVERIFY(accepted > 100);
        QVERIFY(refusedForDepth > 10);
    }
};

QV_REGISTER_TEST(JsonUtilTest)
#include "JsonUtilTest.moc"
