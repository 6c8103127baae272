// Compiled by tests/tools/CMakeLists.txt: code that only looks like an act by path.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {
// Our own functions of the names of acts, in a namespace.
bool remove(const QString&) { return true; }
bool rename(const QString&, const QString&) { return true; }
} // namespace

struct Store
{
    bool remove(const QString& key) { return !key.isEmpty(); }
};

void log(const QString&) {}

// QFile::remove(path) would follow a link planted at the name, so the layer removes it.
/* QDir().mkpath(folder) makes every level by path: "Remove-Item" */
QString lookAlikes(const QString& path, std::vector<int>& values, FILE* opened)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(4, 4, QImage::Format_RGB32).save(&buffer, "PNG");
    QFile handle;
    handle.open(opened, QIODevice::ReadOnly);
    QString text = QDir::toNativeSeparators(path);
    text.remove(0, 1);
    const QString name = QDir(path).filePath(QStringLiteral("servers.box"));
    const QString folder = QFileInfo(path).absolutePath() + QFileInfo(path).fileName();
    const QString cleaned = QDir::cleanPath(folder);
    values.erase(std::remove(values.begin(), values.end(), 0), values.end());
    const std::filesystem::path joined = std::filesystem::path(path.toStdString()) / "name";
    Store store;
    store.remove(name);
    remove(name);
    rename(name, cleaned);
    log(QStringLiteral("cannot copy the installer to ") + name);
    log("object members must move, not copy, when an object grows");
    log("Retry 2: PowerShell force delete");
    log(QStringLiteral("the record store's lock: ") + path);
    // Comparisons, arrows, tags, discarded output and merged streams are no redirections;
    // sc.exe is the service tool, not PowerShell's alias.
    log(QStringLiteral("Sync: server time (") + path + QStringLiteral(") > local time"));
    log(QStringLiteral("WATCHDOG: cleanup taking >45s"));
    log(QStringLiteral("retry => next; a -> b; count >= 3"));
    const QStringList registryValue{QStringLiteral("REG_SZ"), QStringLiteral("<local>")};
    const QString quiet = QStringLiteral("cmd /c ver > nul 2>&1; Get-Service | Out-Null; Get-Item x > $null");
    const QString service = QStringLiteral("sc.exe query Quorvia");
    log(QStringLiteral("Start the engine"));
    const QString script = QStringLiteral("Get-Content -LiteralPath %1 | Select-Object -First 1").arg(path);
    const QString check = QStringLiteral("try { [System.IO.File]::Open($path, 'Open', 'Read', 'None') } catch { }");
    return script + check + quiet + service + registryValue.join(QString()) + QString::fromStdString(joined.string());
}
