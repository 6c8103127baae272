/*
 * Chooses what may be shown of an answer's body. Both notJson overloads take their wording from
 * describeNotJson; the one without a status parses the body first, and quote builds on it to
 * decide between the short text and the body itself.
 */
#include "services/backend/AnswerBodyText.h"

#include "base/Json.h"
#include "services/backend/HttpExchange.h"

bool AnswerBodyText::isErrorPage(const QString& body)
{
    const QString lower = body.toLower();
    return lower.contains(QLatin1String("<!doctype")) || lower.contains(QLatin1String("<html"));
}

namespace {
// Expects the caller to have ruled out JSON: a body that is neither blank nor an error page, valid
// JSON included, is described as invalid JSON.
AnswerBodyText::Text describeNotJson(const QByteArray& body)
{
    if (body.trimmed().isEmpty())
        return {QStringLiteral("Empty response body"), QStringLiteral("服务器返回空响应")};
    if (AnswerBodyText::isErrorPage(HttpExchange::bodyText(body)))
        return {QStringLiteral("Server returned an error page"), QStringLiteral("服务器返回错误页面")};
    return {QStringLiteral("Invalid JSON response"), QStringLiteral("无效的JSON响应")};
}
} // namespace

std::optional<AnswerBodyText::Text> AnswerBodyText::notJson(const QByteArray& body)
{
    if (!body.trimmed().isEmpty() && JsonUtil::parse(body, JsonUtil::answerLimits))
        return std::nullopt;
    return describeNotJson(body);
}

AnswerBodyText::Text AnswerBodyText::notJson(int status, const QByteArray& body)
{
    Text text = describeNotJson(body);
    const QString withStatus = QStringLiteral(" (HTTP %1)").arg(status);
    text.english += withStatus;
    text.chinese += withStatus;
    return text;
}

AnswerBodyText::Text AnswerBodyText::quote(const QByteArray& body)
{
    if (std::optional<Text> text = notJson(body))
        return *text;
    const QString json = HttpExchange::bodyText(body);
    return {json, json};
}
