#pragma once

#include "base/Json.h"

#include <QString>

// Keeps secrets out of console lines: the session token, passwords and the server
// credentials ("password", "vless_uuid", "hysteria2_password", the "vless_url" share link,
// the user part of any vless:// or hysteria2:// link) are replaced by a marker.
namespace SecretRedaction {

inline constexpr const char* marker = "<redacted>";

// True for a key whose value is a secret (compared case-insensitively).
bool isSecretKey(std::string_view key);

// A copy of value with every secret key's value, at any depth, replaced by the marker; a
// container nested deeper than the parse limit is replaced whole.
Json redact(const Json& value);

// For text that is not JSON (or not known to be): "key": "value" and key=value pairs of the
// secret keys are masked, and "Bearer <token>" loses its token (see SecretTextScanner). When
// a secret value opens but its end cannot be found, nothing of the text is kept: the result is
// the marker and the text's length.
QString redactText(const QString& text);

// The body as it may be logged: a JSON document redacted and written compactly, any other
// text through redactText.
QString loggableBody(const QString& body);
// The same for a body its caller has parsed already: parsed is its document, or null when
// the body is not JSON.
QString loggableBody(const QString& body, const Json* parsed);

} // namespace SecretRedaction
