/*
 * Turns the raw answer of an HTTP request into a JSON map, where a failed answer becomes a map
 * with success false. resultMap first runs read, which decodes and parses the body and prepares
 * its loggable form, then picks a map by status and body shape. directResultMap is a separate
 * path: it decodes and parses for itself, prints no body and hands a 200 or 201 object back
 * unchanged. Both can call onTokenExpired on a 401, before the map is built.
 */
#include "services/backend/ApiAnswerDecoder.h"

#include "base/Console.h"
#include "base/SecretRedaction.h"
#include "services/backend/AnswerBodyText.h"

#include <QStringDecoder>

namespace {

const QString tag = QStringLiteral("ApiService");

bool isSuccessStatus(int status)
{
    return status >= 200 && status <= 299;
}

// The limit itself is allowed: a body of exactly answerSizeLimit bytes is still parsed, one byte
// more makes it oversized.
bool isOversized(const QByteArray& body)
{
    return body.size() > qsizetype(JsonUtil::answerSizeLimit);
}

QString oversizedNote()
{
    return QStringLiteral("(larger than %1 bytes, not shown)").arg(JsonUtil::answerSizeLimit);
}

// An explicit null counts as missing and yields the fallback; an empty string is a value and is
// kept.
Json valueOr(const Json& object, const char* key, Json fallback)
{
    const Json* value = JsonUtil::find(object, key);
    return value && !value->is_null() ? *value : fallback;
}

Json valueOrNull(const Json& object, const char* key)
{
    const Json* value = JsonUtil::find(object, key);
    return value ? *value : Json();
}

// Chosen whatever the status, so a 204 without a body also comes out with success false.
Json emptyBodyMap(int s)
{
    return Json{{"success", false},
                {"statusCode", s},
                {"message", "Empty response body"},
                {"message_zh", "服务器返回空响应"},
                {"error", "Server returned empty response"}};
}

Json notJsonMap(int s, const QString& body, const std::string& parseError)
{
    Console::print("JSON decode error: " + JsonUtil::toQString(parseError));
    // An oversized answer arrives with an empty body, so it fails this test and is reported below
    // as invalid JSON, with the size message from read in its error.
    if (AnswerBodyText::isErrorPage(body))
        return Json{{"success", false},
                    {"statusCode", s},
                    {"message", "Server returned an error page"},
                    {"message_zh", "服务器返回错误页面"},
                    {"error", JsonUtil::toStd(QStringLiteral("The API endpoint may not exist or the server "
                                                             "encountered an error. Status: %1").arg(s))}};
    return Json{{"success", false},
                {"statusCode", s},
                {"message", "Invalid JSON response"},
                {"message_zh", "无效的JSON响应"},
                {"error", "Failed to parse server response: " + parseError}};
}

Json documentMap(int s, Json document)
{
    // A list is a success only under a 2xx status: a list sent with an error status is
    // kept under "data" but must not read as a successful answer.
    if (document.is_array())
        return Json{{"success", isSuccessStatus(s)}, {"statusCode", s}, {"data", std::move(document)}};

    // Valid JSON can also be a bare string, number, boolean or null; these fail even under a 200.
    if (!document.is_object()) {
        Console::print("Unexpected response format. Type: " + QString::fromLatin1(document.type_name()));
        return Json{{"success", false},
                    {"statusCode", s},
                    {"message", "Unexpected response format"},
                    {"error", "Response is not a JSON object or list"}};
    }
    if (isSuccessStatus(s)) {
        // The defaults go in first so that the document's own keys override them: a 200 whose
        // object holds success false keeps that false and still gains statusCode 200.
        Json result{{"success", true}, {"statusCode", s}};
        for (auto it = document.begin(); it != document.end(); ++it)
            result[it.key()] = std::move(it.value());
        return result;
    }
    // An error answer is reduced to these fields and its other keys are dropped. message_zh and
    // error_code are present as null when the backend left them out.
    return Json{{"success", false},
                {"statusCode", s},
                {"message", valueOr(document, "message", "Request failed")},
                {"message_zh", valueOrNull(document, "message_zh")},
                {"error", valueOr(document, "error", "Unknown error")},
                {"error_code", valueOrNull(document, "error_code")}};
}

Json invalidFormatMap(int s, const std::string& error)
{
    return Json{{"success", false},
                {"statusCode", s},
                {"message", "Invalid response format"},
                {"message_zh", "无效的响应格式"},
                {"error", error}};
}

} // namespace

std::optional<QString> ApiAnswerDecoder::decodeBody(const QByteArray& body, const QByteArray& contentType)
{
    QByteArray charset;
    const QList<QByteArray> parts = contentType.split(';');
    // Part 0 is the media type, so the search starts at 1. For text/html; Charset="UTF-8" the 8
    // characters of charset= are cut off and utf-8 remains. If the parameter is repeated, the last
    // one wins.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        if (parameter.toLower().startsWith("charset="))
            charset = parameter.mid(8).trimmed().toLower().replace('"', "").replace('\'', "");
    }
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1" || charset == "iso_8859-1" ||
        charset == "l1")
        return QString::fromLatin1(body);
    if (charset == "us-ascii" || charset == "ascii") {
        // Where char is signed, a byte such as 0xE9 is negative and would pass the comparison
        // without the cast.
        for (char c : body)
            if (static_cast<unsigned char>(c) > 0x7F)
                return std::nullopt;
        return QString::fromLatin1(body);
    }
    // UTF-8 when named, and when nothing (or something unknown) is named: JSON is UTF-8.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs on assignment to the QString, so hasError must be read after it.
    // Stateless also makes a sequence cut off at the end of the body an error.
    QString text = decoder(body);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

ApiAnswerDecoder::Reading ApiAnswerDecoder::read(const RawAnswer& answer)
{
    Reading reading;
    reading.status = answer.status;
    // A body past the size limit was cut where reading stopped: it counts as malformed.
    if (isOversized(answer.body)) {
        // text stays unset here, as it does for an undecodable body; this flag is what lets
        // resultMap tell the two apart.
        reading.oversized = true;
        reading.parsed.error = "the answer is larger than " + std::to_string(JsonUtil::answerSizeLimit) + " bytes";
        reading.loggableBody = oversizedNote();
        return reading;
    }
    reading.text = decodeBody(answer.body, answer.contentType);
    if (!reading.text) {
        // Latin-1 maps each byte to a character, so bytes that failed to decode can still be given
        // to the log.
        reading.loggableBody = SecretRedaction::loggableBody(QString::fromLatin1(answer.body));
        return reading;
    }
    reading.parsed = JsonUtil::parseReporting(JsonUtil::toStd(*reading.text), JsonUtil::answerLimits);
    // Points into reading.parsed, so it must be used before the document is moved out.
    const Json* document = reading.parsed.document ? &*reading.parsed.document : nullptr;
    reading.loggableBody = SecretRedaction::loggableBody(*reading.text, document);
    return reading;
}

Json ApiAnswerDecoder::resultMap(const RawAnswer& answer, const std::function<void()>& onTokenExpired)
{
    try {
        // The other overload handles its own exceptions; this try is for what read throws.
        return resultMap(read(answer), onTokenExpired);
    } catch (const std::exception& error) {
        Console::print("Response parsing error: " + QString::fromUtf8(error.what()));
        return invalidFormatMap(answer.status, error.what());
    }
}

Json ApiAnswerDecoder::resultMap(Reading reading, const std::function<void()>& onTokenExpired)
{
    const int s = reading.status;
    try {
        Console::print(QStringLiteral("Response status: %1").arg(s));
        // Caught below and turned into the invalid format map.
        if (!reading.oversized && !reading.text)
            throw std::runtime_error("The body is not valid text in its character set");
        Console::print("Response body: " + reading.loggableBody);

        // Comes before the checks on the body's content, so a 401 with an empty or malformed JSON
        // body still triggers the callback.
        if (s == 401) {
            Console::print(QStringLiteral("🔒 401 Unauthorized detected - Token expired"));
            if (onTokenExpired) {
                Console::print(QStringLiteral("Triggering auto-logout callback..."));
                onTokenExpired();
            }
        }

        const QString body = reading.text.value_or(QString());
        // An oversized answer has no text either and would otherwise be reported as empty.
        if (!reading.oversized && body.isEmpty())
            return emptyBodyMap(s);
        if (!reading.parsed.document)
            return notJsonMap(s, body, reading.parsed.error);
        return documentMap(s, std::move(*reading.parsed.document));
    } catch (const std::exception& error) {
        Console::print("Response parsing error: " + QString::fromUtf8(error.what()));
        return invalidFormatMap(s, error.what());
    } catch (...) {
        Console::print(QStringLiteral("Response parsing error: unknown error"));
        return invalidFormatMap(s, "unknown error");
    }
}

// The map carries no statusCode, so callers cannot read the HTTP status from it.
Json ApiAnswerDecoder::directFailure(const QString& error)
{
    Console::log(tag, "Direct request error: " + error);
    return Json{{"success", false},
                {"message", JsonUtil::toStd("Direct connection failed: " + error)},
                {"message_zh", JsonUtil::toStd("直连失败: " + error)},
                {"error", JsonUtil::toStd(error)}};
}

Json ApiAnswerDecoder::directResultMap(const RawAnswer& answer, const std::function<void()>& onTokenExpired)
{
    const int s = answer.status;
    // Stays empty both when the bytes do not decode and when the text does not parse; the branches
    // below treat the two alike.
    std::optional<Json> document;
    if (const std::optional<QString> text = decodeBody(answer.body, answer.contentType))
        document = JsonUtil::parse(JsonUtil::toStd(*text), JsonUtil::answerLimits);
    const bool isObject = document && document->is_object();

    // Narrower than isSuccessStatus, and the object goes back without success or statusCode added.
    if (s == 200 || s == 201) {
        if (!isObject)
            return directFailure(QStringLiteral("The answer is not a JSON object"));
        return std::move(*document);
    }
    if (s == 401) {
        if (onTokenExpired) {
            // A throwing callback replaces the 401 map with a directFailure map.
            try {
                onTokenExpired();
            } catch (const std::exception& error) {
                return directFailure(QString::fromUtf8(error.what()));
            }
        }
        if (isObject)
            return Json{{"success", false},
                        {"message", valueOr(*document, "message", "Unauthorized")},
                        {"message_zh", valueOrNull(*document, "message_zh")},
                        {"statusCode", 401}};
        return Json{{"success", false},
                    {"message", "Unauthorized"},
                    {"message_zh", "未授权，请重新登录"},
                    {"statusCode", 401}};
    }
    // A 503 gives "Request failed with status 503", used when the body is no object or its message
    // is missing or null.
    const std::string failed = JsonUtil::toStd(QStringLiteral("Request failed with status %1").arg(s));
    if (isObject)
        return Json{{"success", false},
                    {"message", valueOr(*document, "message", failed)},
                    {"message_zh", valueOrNull(*document, "message_zh")},
                    {"statusCode", s},
                    {"error_code", valueOrNull(*document, "error_code")}};
    return Json{{"success", false},
                {"message", failed},
                {"message_zh", JsonUtil::toStd(QStringLiteral("请求失败，状态码: %1").arg(s))},
                {"statusCode", s}};
}
