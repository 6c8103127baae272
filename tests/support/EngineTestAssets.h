#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The engine's bundled files for tests: the stand-in engines (built with the tests under the
// real engines' names) and small placeholder data files, laid out as the bundle's assets
// folder: xray_bin/{xray.exe,hysteria.exe,tun2socks.exe,wintun.dll,geoip.dat,geosite.dat}
// and scripts/split_tunnel.ps1.
class EngineTestAssets
{
public:
    static constexpr qint64 usableGeoBytes = 1000000;

    // The folder the stand-in engines are built into.
    static QString standInDir();
    static QString standIn(const QString& fileName); // e.g. "xray.exe"

    // Fills assetsDir; geo files get geoBytes bytes each.
    static void populate(const QString& assetsDir, qint64 geoBytes = usableGeoBytes);

    static void writeFile(const QString& path, const QByteArray& bytes);
    static QByteArray readFile(const QString& path);
    // The files in the folder (hidden ones included, none below it) whose bytes hold the text.
    static QStringList filesHolding(const QString& folder, const QString& text);
};
