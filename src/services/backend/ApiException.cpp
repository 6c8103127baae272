/*
 * Builds the backend client's exception and names its kinds as text.
 */
#include "services/backend/ApiException.h"

// The what() text is built from this->message because the parameter has already been moved from;
// this relies on message being declared before _what.
ApiException::ApiException(Kind kind, QString message)
    : kind(kind), message(std::move(message)), _what(("ApiException: " + this->message).toStdString())
{
}

QString ApiException::kindName(Kind kind)
{
    switch (kind) {
    case Kind::connection: return QStringLiteral("connection");
    case Kind::timeout: return QStringLiteral("timeout");
    case Kind::http: return QStringLiteral("http");
    case Kind::format: return QStringLiteral("format");
    case Kind::request: return QStringLiteral("request");
    }
    return QStringLiteral("request");
}
