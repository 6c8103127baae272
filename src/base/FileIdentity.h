#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// Which file a name reaches, whatever the name: the volume it lies on and the file's number
// there (the volume serial number and file index on Windows, st_dev and st_ino on POSIX). Two
// names with equal identities are one file; a copy, or a link's target elsewhere, is another.
struct FileIdentity
{
    quint64 volume = 0;
    quint64 index = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    // "<volume>:<index>" in decimal, as the restore journal keeps it.
    QString text() const { return QString::number(volume) + QLatin1Char(':') + QString::number(index); }
    static std::optional<FileIdentity> fromText(const QString& text)
    {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        bool volumeRead = false;
        bool indexRead = false;
        const FileIdentity identity{text.left(colon).toULongLong(&volumeRead), text.mid(colon + 1).toULongLong(&indexRead)};
        if (colon <= 0 || !volumeRead || !indexRead)
            return std::nullopt;
        return identity;
    }
};
