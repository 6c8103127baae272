#include "services/backend/JsonAnswer.h"

#include <cmath>

namespace JsonAnswer {

Json decode(const QByteArray& body)
{
    try {
        return Json::parse(body.constData(), body.constData() + body.size());
    } catch (const Json::exception& error) {
        throw std::runtime_error(std::string("FormatException: ") + error.what());
    }
}

Json decodeObject(const QByteArray& body)
{
    Json json = decode(body);
    if (!json.is_object())
        throw std::runtime_error("FormatException: the answer is not a JSON object");
    return json;
}

} // namespace JsonAnswer
