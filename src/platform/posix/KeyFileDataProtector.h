#pragma once

#include "platform/DataProtector.h"

#include <QString>

// Protection where DPAPI is not available: AES-256-GCM under a random per-user key kept in a
// file that only its owner may read (mode 0600), created on first use. A sealed value is
// version byte 1, a random 12-byte nonce, the cipher text and the 16-byte tag; tampering with
// any of it makes unprotect() answer nothing.
//
// When the key file cannot be written the protector falls back to a key that lives only in
// this process (values stay protected but do not survive a restart); it never stores plainly.
class KeyFileDataProtector final : public DataProtector
{
public:
    explicit KeyFileDataProtector(QString keyFilePath);

    // "protection.key" in the given folder.
    static QString defaultKeyFilePath(const QString& applicationSupportDir);

    QByteArray protect(const QByteArray& plain) override;
    std::optional<QByteArray> unprotect(const QByteArray& protectedBytes) override;

    QString keyFilePath() const { return _keyFilePath; }

private:
    const QByteArray& key();
    std::optional<QByteArray> readKeyFile() const;
    bool createKeyFile(const QByteArray& key) const;

    QString _keyFilePath;
    QByteArray _key;
};
