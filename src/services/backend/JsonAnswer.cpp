#include "services/backend/JsonAnswer.h"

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
    if (!json.is_object())
        throw std::runtime_error("FormatException: the answer is not a JSON object");
    return json;
}

} // namespace JsonAnswer
