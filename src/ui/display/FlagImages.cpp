/*
 * Maps a country code to a local file URL for its flag image, checking the code's form first and
 * the file's presence last.
 */
#include "ui/display/FlagImages.h"

#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "platform/SafeFileSystem.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>

QString FlagImages::source(const QString& countryCode)
{
    // Only a two-letter code names a file: anything else could walk out of the folder.
    static const QRegularExpression code(QStringLiteral("^[A-Za-z]{2}$"));
    if (!code.match(countryCode).hasMatch())
        return {};
    const std::shared_ptr<Paths> paths = PlatformContext::current().paths;
    // A missing path set, like a missing flag, yields an empty string, so callers have one case to
    // handle.
    if (!paths)
        return {};
    const QString path = QDir(paths->assetsDir()).filePath(QStringLiteral("flags/") + countryCode.toLower() + ".png");
    const bool found = SafeFileSystem::inspect(path).kind == SafeFileSystem::Kind::file;
    return found ? QUrl::fromLocalFile(path).toString() : QString();
}
