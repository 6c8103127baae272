/*
 * Checks that JsonAnswer::decodeObject() returns a JSON object and throws a runtime_error for an
 * empty body, for text that is not JSON and for JSON of another kind.
 */
#include "services/backend/JsonAnswer.h"
#include "support/TestRegistry.h"

#include <QTest>

class JsonAnswerTest : public QObject
{
    Q_OBJECT

private slots:
    void decodingErrorsNameTheirKind()
    {
        try {
            JsonAnswer::decodeObject("");
            QFAIL("an empty body decoded");
        } catch (const std::runtime_error& error) {
            QVERIFY(QString(error.what()).startsWith("FormatException: "));
        }
        // Valid JSON, but an array: the callers expect an object at the top.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, JsonAnswer::decodeObject("[1]"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, JsonAnswer::decodeObject("<html>"));
        QCOMPARE(JsonAnswer::decodeObject(R"({"a": 1})")["a"].get<int>(), 1);
    }
};

QV_REGISTER_TEST(JsonAnswerTest)
#include "JsonAnswerTest.moc"
