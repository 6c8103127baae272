#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Protects secrets at rest for the current user (DPAPI on Windows, a per-user key of our
// own elsewhere). Protected text carries a marker so that plain values written by earlier
// versions are still read as they are.
class DataProtector
{
public:
    virtual ~DataProtector() = default;

    // Empty when protection failed (never the plain bytes).
    virtual QByteArray protect(const QByteArray& plain) = 0;
    // Nothing when the bytes were not protected by this user or were tampered with.
    virtual std::optional<QByteArray> unprotect(const QByteArray& protectedBytes) = 0;

    // The marker that opens every protected text.
    static QString marker();

    // marker + base64 of protect(text as UTF-8).
    QString protectText(const QString& plain);
    // A marked text is unprotected (nothing when that fails); an unmarked text is a legacy
    // plain value and comes back unchanged.
    std::optional<QString> unprotectText(const QString& stored);
    static bool isProtectedText(const QString& stored);
};
