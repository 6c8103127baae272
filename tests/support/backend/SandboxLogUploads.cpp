/*
 * Takes a diagnostic log out of a multipart POST and writes it to a uniquely named file. install()
 * routes "/upload/" to receive(), which checks the method, the presence of a file part and its
 * size, in that order, before it touches the disk. The helpers above it find the boundary, cut the
 * part out of the body and reduce the client's file name to a harmless form.
 */
#include "support/backend/SandboxLogUploads.h"

#include "support/backend/SandboxChinese.h"

#include "base/Console.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <optional>

namespace {
struct FilePart
{
    QString fileName;
    QByteArray content;
};

// The quotes around the boundary are optional: both boundary=abc and boundary="abc" give abc.
// Empty when the header names none.
QByteArray boundaryOf(const QByteArray& contentType)
{
    static const QRegularExpression pattern(QStringLiteral("boundary=\"?([^\";]+)\"?"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(contentType));
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

// The part named "file" of a multipart/form-data body.
std::optional<FilePart> filePart(const QByteArray& body, const QByteArray& boundary)
{
    const QByteArray delimiter = "--" + boundary;
    qsizetype start = body.indexOf(delimiter);
    while (start >= 0) {
        // Skips the line break (2 bytes) after the delimiter, so the part's headers start here.
        const qsizetype headStart = start + delimiter.size() + 2;
        // A blank line ends the part's headers. The closing delimiter has none after it, which is
        // how the search ends when no part matched.
        const qsizetype headEnd = body.indexOf("\r\n\r\n", headStart);
        if (headEnd < 0)
            return std::nullopt;
        // The line break before the next delimiter belongs to the delimiter, not to the file. With
        // headEnd at 100 and next at 150, the content is the 46 bytes from 104 to 149.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headEnd + 4);
        if (next < 0)
            return std::nullopt;
        const QString head = QString::fromUtf8(body.mid(headStart, headEnd - headStart));
        static const QRegularExpression named(QStringLiteral("name=\"file\""));
        static const QRegularExpression fileName(QStringLiteral("filename=\"([^\"]*)\""));
        if (head.contains(named))
            return FilePart{fileName.match(head).captured(1), body.mid(headEnd + 4, next - headEnd - 4)};
        // Steps over that line break, so that start is again on a delimiter.
        start = next + 2;
    }
    return std::nullopt;
}

// Only the name's own letters, digits, dots, dashes and underscores: never a folder.
QString safeName(const QString& name)
{
    // Folders are cut off at both kinds of slash before characters are replaced: "a/b\my log.txt"
    // becomes "my_log.txt".
    QString safe;
    for (const QChar c : name.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1))
        safe += c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_') ? c : QLatin1Char('_');
    // Without leading dots the name can't be ".." or a hidden file; a name made only of dots ends
    // up empty and takes the fallback below.
    while (safe.startsWith(QLatin1Char('.')))
        safe.remove(0, 1);
    return safe.isEmpty() ? QStringLiteral("report.txt") : safe;
}

FakeBackend::Answer refused(int status, const QString& message)
{
    return FakeBackend::Answer::json(SandboxChinese::refusal(message), status);
}
} // namespace

SandboxLogUploads::SandboxLogUploads(QString folder, qint64 sizeCap)
    : _folder(std::move(folder))
    , _sizeCap(sizeCap)
{
}

void SandboxLogUploads::install(FakeBackend& backend)
{
    // The handler keeps a plain pointer to this object, which must therefore live as long as the
    // backend may call it.
    backend.setHandler("/upload/", [this](const FakeBackend::Request& request) { return receive(request); });
}

FakeBackend::Answer SandboxLogUploads::receive(const FakeBackend::Request& request)
{
    if (request.method != "POST")
        return refused(405, "Method not allowed");
    const std::optional<FilePart> part = filePart(request.body, boundaryOf(request.header("Content-Type")));
    if (!part)
        return refused(400, "No file uploaded");
    // A file of exactly the cap is accepted. The wording must keep matching the pattern in
    // SandboxChinese::of, or the refusal loses its Chinese.
    if (part->content.size() > _sizeCap)
        return refused(413, QStringLiteral("File too large: the limit is %1 MB").arg(_sizeCap / (1024 * 1024)));
    QDir().mkpath(_folder);
    // The running number keeps two uploads of the same name in the same millisecond apart.
    const QString path = QDir(_folder).filePath(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmsszzz-"))
                                                + QString::number(++_stored) + QLatin1Char('-') + safeName(part->fileName));
    QFile file(path);
    // A short write counts as a failure too, so success is reported only when write() took the
    // whole content.
    if (!file.open(QIODevice::WriteOnly) || file.write(part->content) != part->content.size())
        return refused(500, "The log could not be stored");
    Console::print(QStringLiteral("[Sandbox backend] diagnostic log stored as ") + path);
    return FakeBackend::Answer::json({{"success", true},
                                      {"message", QStringLiteral("Log received (%1 bytes), stored as %2")
                                                      .arg(part->content.size())
                                                      .arg(path)
                                                      .toStdString()},
                                      {"data", {{"file", path.toStdString()}, {"size", part->content.size()}}}});
}
