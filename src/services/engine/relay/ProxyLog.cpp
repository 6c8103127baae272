#include "services/engine/relay/ProxyLog.h"

#include "base/Clock.h"
#include "base/Console.h"

QString ProxyLog::line(const QString& message) const
{
    return Clock::current().now().toIsoString() + ": [" + _tag + "] " + message;
}

void ProxyLog::write(const QString& message) const
{
    const QString text = line(message);
    Console::print(text);
    if (_fileSink) {
        try {
            _fileSink(text);
        } catch (...) {
            // A log that cannot be written never stops the traffic it describes.
        }
    }
}
