/*
 * Swaps the China route list on disk for an altered one and puts the old bytes back on
 * destruction. The list cache is cleared before the first load and after each write, so the next
 * load has to take the file as it then stands.
 */
#include "support/ChangedChinaList.h"

#include "platform/Paths.h"
#include "services/engine/network/ChinaIpRoutes.h"
#include "support/EngineTestAssets.h"

#include <QSet>
#include <algorithm>

QStringList ChangedChinaList::ranges(int n, int firstOctet)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << QStringLiteral("%1.%2.%3.0/24").arg(firstOctet).arg(i / 256).arg(i % 256);
    return list;
}

ChangedChinaList::ChangedChinaList(const Paths& paths, int dropped, int added)
    : _asset(paths.assetsDir() + "/data/chnroute.txt")
{
    ChinaIpRoutes::clearCidrCache();
    _before = ChinaIpRoutes::loadChinaCidrs(paths);
    _bytesBefore = EngineTestAssets::readFile(_asset);
    // At most half the list goes, which keeps the step at 2 or more: of 10 ranges with 3 dropped,
    // the step is 3 and indices 0, 3 and 6 go.
    const int drop = std::min<int>(dropped, int(_before.size()) / 2);
    const qsizetype step = drop > 0 ? _before.size() / drop : 1;
    for (int i = 0; i < drop; ++i)
        _dropped << _before.at(i * step);
    // 198.18.0.0/15 is for benchmarks: no list of China's ranges holds it.
    for (int i = 0; i < added; ++i)
        _added << QStringLiteral("198.%1.%2.0/24").arg(18 + i / 256).arg(i % 256);

    const QSet<QString> left(_dropped.cbegin(), _dropped.cend());
    QStringList after;
    for (const QString& cidr : _before)
        if (!left.contains(cidr))
            after << cidr;
    after << _added;
    EngineTestAssets::writeFile(_asset, after.join('\n').toUtf8() + '\n');
    ChinaIpRoutes::clearCidrCache();
}

ChangedChinaList::~ChangedChinaList()
{
    EngineTestAssets::writeFile(_asset, _bytesBefore);
    ChinaIpRoutes::clearCidrCache();
}
