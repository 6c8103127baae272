/*
 * Flags a loaded server list of one or two entries and words its title; two servers give "(2/7)",
 * while an empty list is not flagged.
 */
#include "ui/connection/ShortServerListWarning.h"

bool ShortServerListWarning::shows(bool isLoading, int serverCount)
{
    return !isLoading && (serverCount == 1 || serverCount == 2);
}

QString ShortServerListWarning::title(int serverCount)
{
    return QStringLiteral("服务器列表异常 (") + QString::number(serverCount) + QStringLiteral("/7)");
}
