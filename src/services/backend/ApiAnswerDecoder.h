#pragma once

#include "base/Json.h"
#include "services/backend/ApiTransport.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

// Turns the backend's raw answers into the result maps every caller of the backend client
// reads. Each answer body is parsed once, within the parse limits; the same document is what
// the console line shows (redacted) and what the map is made of.
class ApiAnswerDecoder
{
public:
    using RawAnswer = ApiTransport::RawAnswer;

    // The text of a body decoded by its Content-Type's charset (UTF-8 when none is named);
    // nothing when the bytes are invalid in that charset.
    static std::optional<QString> decodeBody(const QByteArray& body, const QByteArray& contentType);

    // One answer decoded and parsed, with the form of its body that may be logged.
    struct Reading
    {
        int status = 0;
        bool oversized = false; // past the answer size limit: neither decoded nor parsed
        std::optional<QString> text; // nothing when the bytes are invalid in their charset
        JsonUtil::ParseResult parsed;
        QString loggableBody;
    };
    static Reading read(const RawAnswer& answer);

    // The result map of an answer that went through the domain fallback (or sent on its own);
    // calls onTokenExpired on a 401. Never raises.
    static Json resultMap(const RawAnswer& answer, const std::function<void()>& onTokenExpired);
    static Json resultMap(Reading reading, const std::function<void()>& onTokenExpired);

    // The map of a direct request's answer: a 200 or 201 object as it came, otherwise a failure
    // map. Never raises.
    static Json directResultMap(const RawAnswer& answer, const std::function<void()>& onTokenExpired);
    // The map of a direct request that got no usable answer.
    static Json directFailure(const QString& error);
};
