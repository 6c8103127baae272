/*
 * Turns a log call into one timestamped line and picks its destination at that moment: the
 * installed function if there is one, otherwise DeveloperLogChannel.
 */
#include "logging/DebugConfig.h"

#include "base/Clock.h"
#include "logging/DeveloperLogChannel.h"

namespace {
constexpr int errorSeverity = 1000;

DebugConfig::Channel& channel()
{
    static DebugConfig::Channel installed;
    return installed;
}
} // namespace

QString toString(LogLevel level)
{
    switch (level) {
    case LogLevel::info: return QStringLiteral("LogLevel.info");
    case LogLevel::error: return QStringLiteral("LogLevel.error");
    }
    return QStringLiteral("LogLevel.info");
}

void DebugConfig::log(const QString& message, const QString& tag, LogLevel level)
{
    // The level defaults to info, so a call that names none writes nothing.
    if (level != LogLevel::error)
        return;
    const QString line = '[' + Clock::current().now().toLocal().toIsoString() + "] " + QStringLiteral("❌") + " ["
        + tag + "] " + message;
    // An empty std::function tests false; calling it would throw std::bad_function_call.
    if (channel())
        channel()(line, errorSeverity, tag);
    else
        DeveloperLogChannel::write(line);
}

void DebugConfig::setChannel(Channel replacement)
{
    channel() = std::move(replacement);
}
