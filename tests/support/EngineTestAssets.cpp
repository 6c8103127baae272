#include "support/EngineTestAssets.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

QString EngineTestAssets::standInDir()
{
    return QStringLiteral(QUORVIA_TEST_BINARY_DIR) + "/standin_assets/xray_bin";
}

QString EngineTestAssets::standIn(const QString& fileName)
{
    return QDir(standInDir()).filePath(fileName);
}

// Creates missing parent folders and replaces old content; a short write counts as a failure too.
void EngineTestAssets::writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file " + path.toStdString());
}

// A file that can't be opened gives the same empty result as an empty file, so callers can't tell
// the two apart.
QByteArray EngineTestAssets::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Compares raw bytes with the text's UTF-8 form, so text stored in another encoding such as UTF-16
// is not found.
QStringList EngineTestAssets::filesHolding(const QString& folder, const QString& text)
{
    QStringList holding;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        if (readFile(file.filePath()).contains(text.toUtf8()))
            holding << file.fileName();
    return holding;
}

void EngineTestAssets::populate(const QString& assetsDir, qint64 geoBytes)
{
    const QDir bin(QDir(assetsDir).filePath("xray_bin"));
    QDir().mkpath(bin.path());
    for (const char* engine : {"xray.exe", "hysteria.exe", "tun2socks.exe"}) {
        const QString target = bin.filePath(engine);
        // QFile::copy refuses to overwrite, so a second populate() of the same folder would fail
        // without this.
        QFile::remove(target);
        if (!QFile::copy(standIn(engine), target))
            throw std::runtime_error(std::string("stand-in engine missing: ") + engine);
        QFile::setPermissions(target, QFile::permissions(standIn(engine)));
    }
    writeFile(bin.filePath("wintun.dll"), QByteArray("wintun test library\n"));
    // The two geo files get different filler bytes, so their contents differ even at equal size.
    writeFile(bin.filePath("geoip.dat"), QByteArray(geoBytes, 'i'));
    writeFile(bin.filePath("geosite.dat"), QByteArray(geoBytes, 's'));
    writeFile(QDir(assetsDir).filePath("scripts/split_tunnel.ps1"), QByteArray("# split tunnel test script\n"));
}
