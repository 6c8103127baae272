#pragma once

#include "base/Json.h"

#include <QString>

// The Chinese the sandbox backend sends beside its English words for the user ("message_zh"
// beside "message"), as the service's backend does.
namespace SandboxChinese {

// The Chinese of one of the backend's English texts; empty for a text it has none for.
QString of(const QString& english);
// A refusal's body {"success": false, "message", "message_zh"}.
Json refusal(const QString& english);

} // namespace SandboxChinese
