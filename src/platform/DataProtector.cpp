/*
 * Turns a subclass's byte-level protection into marked text for storage, and back.
 */
#include "platform/DataProtector.h"

QString DataProtector::marker()
{
    return QStringLiteral("qvprot1:");
}

QString DataProtector::protectText(const QString& plain)
{
    return marker() + QString::fromLatin1(protect(plain.toUtf8()).toBase64());
}

std::optional<QString> DataProtector::unprotectText(const QString& stored)
{
    if (!isProtectedText(stored))
        return stored;
    // The marker's 8 characters are cut off first, as only the rest is base64.
    const QByteArray sealed = QByteArray::fromBase64(stored.mid(marker().size()).toLatin1());
    const std::optional<QByteArray> plain = unprotect(sealed);
    if (!plain)
        return std::nullopt;
    // Mirrors the toUtf8 in protectText, so non-ASCII text survives the round trip.
    return QString::fromUtf8(*plain);
}

bool DataProtector::isProtectedText(const QString& stored)
{
    return stored.startsWith(marker());
}
