#pragma once

#include <QByteArray>
#include <QString>

// A plain file of one name that SafeFolder opened and judged: what is written goes to that
// file, whatever happens to its name afterwards.
class SafeFile
{
public:
    // Takes over the open handle (a descriptor elsewhere) of path.
    SafeFile(QString path, qintptr nativeHandle);
    ~SafeFile();
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;

    // Writes all of bytes at the file's current end.
    bool append(const QByteArray& bytes, QString* error = nullptr);
    qint64 size() const; // -1 when unknown
    bool resize(qint64 size);
    bool flush();
    // An exclusive lock on the whole file without waiting, held while the handle is open and
    // let go by the system when the process ends (so a holder's crash leaves no stale lock).
    // False when another process holds it; wouldBlock tells that from a failure.
    bool tryLockExclusive(bool* wouldBlock = nullptr);

    const QString& path() const { return _path; }
    // The system's handle (a descriptor elsewhere), for the calls that act on the open file
    // (a lock).
    qintptr nativeHandle() const { return _native; }

private:
    QString _path;
    qintptr _native;
};
