#include "services/engine/relay/ProxyLog.h"

#include "base/Console.h"
#include "services/engine/EngineLog.h"

void ProxyLog::write(const QString& message) const
{
    if (!_writer) {
        Console::print(EngineLog::lineFor(_tag, message));
        return;
    }
    try {
        _writer(message);
    } catch (...) {
        // A log that cannot be written never stops the traffic it describes.
    }
}
