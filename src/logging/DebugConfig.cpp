#include "logging/DebugConfig.h"

#include "base/Clock.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
constexpr int errorSeverity = 1000;

void defaultChannel(const QString& line, int, const QString&)
{
#ifdef Q_OS_WIN
    OutputDebugStringW(reinterpret_cast<const wchar_t*>((line + '\n').utf16()));
#else
    qCritical("%s", qUtf8Printable(line));
#endif
}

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
    if (level != LogLevel::error)
        return;
    const QString line = '[' + Clock::current().now().toLocal().toIsoString() + "] " + QStringLiteral("❌") + " ["
        + tag + "] " + message;
    if (channel())
        channel()(line, errorSeverity, tag);
    else
        defaultChannel(line, errorSeverity, tag);
}

void DebugConfig::setChannel(Channel replacement)
{
    channel() = std::move(replacement);
}
