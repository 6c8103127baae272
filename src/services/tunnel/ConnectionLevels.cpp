/*
 * Compares neighbouring levels from the top down and describes the first pair that disagrees.
 */
#include "services/tunnel/ConnectionLevels.h"

#include <algorithm>

std::optional<QString> ConnectionLevels::violation(const QList<Level>& topDown)
{
    if (std::any_of(topDown.cbegin(), topDown.cend(), [](const Level& level) { return level.busy; }))
        return std::nullopt;
    // Equal neighbours all the way down mean that all are equal. The bound i + 1 < size lets an
    // empty or single-entry list pass without a violation.
    for (qsizetype i = 0; i + 1 < topDown.size(); ++i) {
        const Level& upper = topDown[i];
        const Level& lower = topDown[i + 1];
        if (upper.connected != lower.connected)
            return QStringLiteral("%1 says %2 while %3 says %4")
                .arg(upper.name, upper.connected ? QStringLiteral("connected") : QStringLiteral("not connected"),
                     lower.name, lower.connected ? QStringLiteral("connected") : QStringLiteral("not connected"));
    }
    return std::nullopt;
}
