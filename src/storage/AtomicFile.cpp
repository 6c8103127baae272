#include "storage/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

// The client runs elevated and writes into folders the user can change: a link planted at the
// file or in place of its folder would redirect the write elsewhere, so neither is followed.
bool isLink(const QString& path)
{
    const QFileInfo info(path);
    return info.isSymLink() || info.isJunction();
}

} // namespace

bool AtomicFile::write(const QString& path, const QByteArray& content, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QString folder = QFileInfo(path).absolutePath();
    if (isLink(path) || isLink(folder))
        return fail("refusing to write " + path + " through a link");
    if (!QDir().mkpath(folder))
        return fail("cannot create the folder of " + path);
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // QSaveFile gives its temporary file the mode of the file it replaces: one left readable
    // by an earlier version is narrowed first, so no copy of that mode is ever open to others.
    if (QFileInfo::exists(path))
        QFile::setPermissions(path, ownerOnly);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // Before any content: a reader who opened the file while it was wider would keep it open.
    if (!file.setPermissions(ownerOnly)) {
        file.cancelWriting();
        return fail("cannot make " + path + " readable by its owner only");
    }
    if (file.write(content) != content.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

void AtomicFile::removeLeftovers(const QString& path)
{
    const QFileInfo target(path);
    if (isLink(target.absolutePath()))
        return; // the folder may be anybody's
    // QSaveFile's temporary name: the file name, a dot and six random letters.
    const QRegularExpression temporaryName(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(target.fileName()) + "\\.[A-Za-z0-9]{6}"));
    const QFileInfoList candidates =
        target.absoluteDir().entryInfoList({target.fileName() + ".??????"}, QDir::Files | QDir::System | QDir::Hidden);
    for (const QFileInfo& candidate : candidates) {
        if (temporaryName.match(candidate.fileName()).hasMatch())
            QFile::remove(candidate.filePath()); // a link goes, never what it points to
    }
}
