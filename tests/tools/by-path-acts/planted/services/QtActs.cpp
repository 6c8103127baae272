// Compiled by tests/tools/CMakeLists.txt; the check reads what its object calls.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>

// An open through a reference is a virtual call that names no symbol: the name the file was
// given where it was made is what counts.
void openAGivenFile(QFile& f)
{
    f.open(QIODevice::WriteOnly);
}

void giveAName(const QString& p)
{
    QFile named(p); // planted
    openAGivenFile(named);
    QFile later;
    later.setFileName(p); // planted
    openAGivenFile(later);
}

void openedByValue(const QString& p, QIODevice::OpenMode mode)
{
    auto f = QFile(p); // planted
    f.open(mode); // planted
    QFile split(p); // planted
    split.open(QIODevice::ReadOnly | // planted
               QIODevice::Append);
    QFile asset(p); // planted
    asset.open(QIODevice::ReadOnly); // planted
}

void foldersByName(const QString& p)
{
    auto d = QDir(p);
    d.mkpath(QStringLiteral(".")); // planted
    QFileInfo(p).absoluteDir().mkpath("."); // planted
    QDir(p).removeRecursively(); // planted
    d.entryList(); // planted
    QDirIterator walk(p); // planted
}

void namesByStatics(const QString& p, const QString& q)
{
    QFile::remove(p); // planted
    QFile::rename(p, q); // planted
    QFile::copy(p, q); // planted
    QFile::setPermissions(p, QFileDevice::ReadOwner); // planted
    QFile::resize(p, 0); // planted
    if (QFileInfo::exists(p)) // planted
        return;
}

void membersOnAName(const QString& p)
{
    QFile f(p); // planted
    f.setPermissions(QFileDevice::ReadOwner); // planted
    f.resize(0); // planted
    QFileInfo info(p);
    const bool judged = info.isFile(); // planted
    Q_UNUSED(judged);
}

void helpersThatMakeFiles(const QString& p)
{
    QSaveFile save(p); // planted
    QLockFile lock(p); // planted
    QTemporaryFile scratch; // planted
    QTemporaryDir folder; // planted
    QSettings settings(p, QSettings::IniFormat); // planted
    QProcess tool;
    tool.setStandardOutputFile(p); // planted
}
