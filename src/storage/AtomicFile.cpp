#include "storage/AtomicFile.h"

#include "base/SafeFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace {

// The temporary name beside the file: the file name, a dot and six random letters or digits.
QString temporaryNameFor(const QString& name)
{
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString suffix;
    for (int i = 0; i < 6; ++i)
        suffix += alphabet.at(int(QRandomGenerator::global()->bounded(alphabet.size())));
    return name + '.' + suffix;
}

} // namespace

bool AtomicFile::write(const QString& path, const QByteArray& content, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // The client runs elevated and writes into folders the user can change: the folder is held
    // from the profile folder down, so a link planted at it or above it is refused, and the
    // file is written fresh and moved over the name, which replaces a link there unfollowed.
    const SafeFolder::Opened folder = SafeFolder::open(SafeFolder::folderOf(path), SafeFolder::Missing::create);
    if (!folder.folder)
        return fail(folder.refused ? "refusing to write " + path + " through a link: " + folder.error
                                   : "cannot create the folder of " + path + ": " + folder.error);
    const QString name = SafeFolder::nameOf(path);
    const SafeFolder::Kind standing = folder.folder->inspect(name).kind;
    if (standing == SafeFolder::Kind::link)
        return fail("refusing to write " + path + " through a link");
    if (standing == SafeFolder::Kind::folder)
        return fail("cannot write " + path + ": a folder stands there");
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QString temporary = temporaryNameFor(name);
    QString why;
    if (!folder.folder->writeNewFile(temporary, content, ownerOnly, &why))
        return fail(why);
    if (!folder.folder->replace(temporary, name, &why)) {
        folder.folder->remove(temporary);
        return fail(why);
    }
    return true;
}

void AtomicFile::removeLeftovers(const QString& path)
{
    const SafeFolder::Opened folder = SafeFolder::open(SafeFolder::folderOf(path), SafeFolder::Missing::refuse);
    if (!folder.folder)
        return; // the folder may be anybody's
    const QString name = SafeFolder::nameOf(path);
    const QRegularExpression temporaryName(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(name) + "\\.[A-Za-z0-9]{6}"));
    const QStringList candidates =
        QDir(folder.folder->path()).entryList({name + ".??????"}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& candidate : candidates) {
        if (temporaryName.match(candidate).hasMatch())
            folder.folder->remove(candidate); // a link goes, never what it points to
    }
}
