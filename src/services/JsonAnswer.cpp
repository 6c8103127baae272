/*
 * Parses JSON bodies, turning parser errors into std::runtime_error, and writes doubles as text
 * that still reads as a decimal.
 */
#include "services/JsonAnswer.h"

#include <charconv>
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

QString shortestDecimal(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    // A value of 3 comes out of to_chars as "3" and becomes "3.0", while 2.5 and 1e+30 stay as
    // they are.
    if (!text.contains('.') && !text.contains('e'))
        text += ".0";
    return text;
}

} // namespace JsonAnswer
