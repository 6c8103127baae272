#include "ui/LookAlikes.h"
#include "move/Copy.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fstream>

// QFile::remove(path) would follow a link planted at the name, so the layer removes it.
/* QDir().mkpath(folder) makes every level by path. */
bool truncate(const QString& path, QString* error);

void LookAlikes::run(const QString& path, QTcpSocket& socket, std::vector<int>& values)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return;
    socket.open(QIODevice::ReadWrite);
    QProcess process;
    process.start(QIODevice::ReadWrite);
    QString text = QDir::toNativeSeparators(path);
    text.remove(0, 1);
    text.replace(QStringLiteral("a"), QStringLiteral("b"));
    const QString name = QDir(path).filePath(QStringLiteral("servers.box"));
    const bool isFolder = QFileInfo(path).isDir();
    values.erase(std::remove(values.begin(), values.end(), 0), values.end());
    SafeFileSystem::removeFile(path);
    SafeFileSystem::truncate(path);
    std::ifstream reader(path.toStdString());
    FILE* read = fopen("settings.json", "rb");
    log(QStringLiteral("cannot copy the installer to ") + name);
    log("object members must move, not copy, when an object grows");
    log("Retry 2: PowerShell force delete");
    log("Deleting the server cache files (file API)");
    log(QStringLiteral("the record store's lock: ") + path);
    const QString script = QStringLiteral("Get-Content -LiteralPath %1 | Select-Object -First 1").arg(path);
    const QString check = QStringLiteral("try { [System.IO.File]::Open($path, 'Open', 'Read', 'None') } catch { }");
    Q_UNUSED(isFolder);
    Q_UNUSED(read);
}
