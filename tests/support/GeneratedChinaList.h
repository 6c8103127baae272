#pragma once

#include "platform/Paths.h"
#include "services/engine/network/ChinaIpRoutes.h"
#include "support/EngineTestAssets.h"
#include "support/TestPaths.h"

#include <QFile>

// Puts the China address list the build made in place of the test bundle's short one, and the
// short one back when it goes. `available()` is false when the build made none (no country table).
class GeneratedChinaList
{
public:
    explicit GeneratedChinaList(const Paths& paths)
        : _asset(paths.assetsDir() + "/data/chnroute.txt")
    {
        QFile generated(QStringLiteral(QUORVIA_BUILD_ASSETS_DIR "/data/chnroute.txt"));
        if (!generated.open(QIODevice::ReadOnly))
            return;
        _shortList = EngineTestAssets::readFile(_asset);
        EngineTestAssets::writeFile(_asset, generated.readAll());
        ChinaIpRoutes::clearCidrCache();
        _inPlace = true;
    }
    ~GeneratedChinaList()
    {
        if (!_inPlace)
            return;
        EngineTestAssets::writeFile(_asset, _shortList);
        ChinaIpRoutes::clearCidrCache();
    }
    GeneratedChinaList(const GeneratedChinaList&) = delete;
    GeneratedChinaList& operator=(const GeneratedChinaList&) = delete;

    bool available() const { return _inPlace; }

private:
    QString _asset;
    QByteArray _shortList;
    bool _inPlace = false;
};
