/*
 * Parses answer bodies under the shared answer limits and turns each failure into an exception
 * whose text starts with "FormatException: ". The overloads for raw bytes quote the parser's
 * error; those for a whole answer can also use the HTTP status to describe a body that is not
 * JSON.
 */
#include "services/backend/JsonAnswer.h"

#include "base/LocalizedError.h"
#include "services/backend/AnswerBodyText.h"

namespace JsonAnswer {

Json decode(const QByteArray& body)
{
    JsonUtil::ParseResult parsed =
        JsonUtil::parseReporting(std::string_view(body.constData(), size_t(body.size())), JsonUtil::answerLimits);
    if (!parsed.document)
        throw std::runtime_error("FormatException: " + parsed.error);
    return std::move(*parsed.document);
}

Json decodeObject(const QByteArray& body)
{
    Json json = decode(body);
    // Valid JSON is not enough here: a body such as [1,2] passes decode() and is refused at this
    // point.
    if (!json.is_object())
        throw std::runtime_error("FormatException: the answer is not a JSON object");
    return json;
}

Json decode(const HttpAnswer& answer)
{
    JsonUtil::ParseResult parsed = JsonUtil::parseReporting(
        std::string_view(answer.body.constData(), size_t(answer.body.size())), JsonUtil::answerLimits);
    if (parsed.document)
        return std::move(*parsed.document);
    // A body past the size limit was cut where reading stopped; its limit is the reason.
    if (answer.body.size() > qsizetype(JsonUtil::answerSizeLimit))
        throw std::runtime_error("FormatException: " + parsed.error);
    // Reached only by a body within the size limit, so the text describes a complete answer and
    // not a cut one.
    const AnswerBodyText::Text text = AnswerBodyText::notJson(answer.status, answer.body);
    throw LocalizedError("FormatException: " + text.english, "FormatException: " + text.chinese);
}

Json decodeObject(const HttpAnswer& answer)
{
    Json json = decode(answer);
    if (!json.is_object())
        throw std::runtime_error("FormatException: the answer is not a JSON object");
    return json;
}

} // namespace JsonAnswer
