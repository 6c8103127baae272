/*
 * Recognises two command outcomes by searching standard output and error together for known
 * phrases. The exit code plays no part. Only the English phrases are compared without regard to
 * case, through a lower-cased copy of the text.
 */
#include "platform/windows/WindowsMessages.h"

#include <QString>

namespace {
QString allText(const CommandResult& result)
{
    return result.stdOutText() + result.stdErrText();
}
} // namespace

bool WindowsMessages::isAlreadyExists(const CommandResult& result)
{
    const QString text = allText(result);
    return text.contains(QStringLiteral("对象已存在")) || text.contains(QStringLiteral("瀵硅薄宸插瓨鍦"))
        || text.toLower().contains(QLatin1String("already exists"));
}

bool WindowsMessages::isElementNotFound(const CommandResult& result)
{
    const QString text = allText(result);
    return text.contains(QStringLiteral("找不到元素")) || text.contains(QStringLiteral("鎵句笉鍒板厓绱"))
        || text.toLower().contains(QLatin1String("element not found"));
}
