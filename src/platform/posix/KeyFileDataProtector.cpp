/*
 * Seals and opens byte arrays with AES-256-GCM through OpenSSL's EVP calls. protect() and
 * unprotect() both take their secret from key(), which answers with the cached key, else the one
 * in the key file, else a new one that it tries to store. protect() joins version, nonce, cipher
 * text and tag, and unprotect() cuts them apart by the same fixed sizes, so the two must change
 * together. The key is cached without a lock, so calls on one object must not overlap.
 */
#include "platform/posix/KeyFileDataProtector.h"

#include "base/Console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {
// Sizes in bytes. They also fix the layout of values already sealed and the accepted length of the
// key file, so changing one makes existing data unreadable.
constexpr int keySize = 32;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;
constexpr char formatVersion = 1;

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The context frees itself on every return path. It is null when OpenSSL cannot allocate one,
// which both callers test before using it.
CipherContext newContext()
{
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

// Empty when the system has no randomness to give.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), size) != 1)
        return {};
    return bytes;
}

auto* bytesOf(QByteArray& bytes)
{
    return reinterpret_cast<unsigned char*>(bytes.data());
}

auto* bytesOf(const QByteArray& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

// The version byte is authenticated as well, so a sealed value cannot be relabelled.
const QByteArray& associatedData()
{
    static const QByteArray data(1, formatVersion);
    return data;
}
} // namespace

KeyFileDataProtector::KeyFileDataProtector(QString keyFilePath) : _keyFilePath(std::move(keyFilePath)) {}

QString KeyFileDataProtector::defaultKeyFilePath(const QString& applicationSupportDir)
{
    return applicationSupportDir + "/protection.key";
}

QByteArray KeyFileDataProtector::protect(const QByteArray& plain)
{
    const QByteArray& secret = key();
    // Every call needs a fresh nonce: using one twice under the same key breaks GCM's protection.
    const QByteArray nonce = randomBytes(nonceSize);
    if (secret.size() != keySize || nonce.size() != nonceSize) {
        Console::log("DataProtector", "Protection failed: no random bytes available");
        return {};
    }
    // GCM adds no padding, so the cipher text is as long as plain; the 16 extra bytes are spare
    // room that truncate() cuts off below.
    QByteArray cipherText(plain.size() + 16, Qt::Uninitialized);
    QByteArray tag(tagSize, Qt::Uninitialized);
    CipherContext context = newContext();
    int length = 0;
    int total = 0;
    // The order is required: cipher, nonce length, key with nonce, associated data (null output),
    // then the text. The chain stops at the first call that fails.
    bool ok = context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytesOf(secret), bytesOf(nonce)) == 1
        && EVP_EncryptUpdate(context.get(), nullptr, &length, bytesOf(associatedData()), associatedData().size()) == 1
        && EVP_EncryptUpdate(context.get(), bytesOf(cipherText), &length, bytesOf(plain), int(plain.size())) == 1;
    // length now holds the text's bytes only: the second update overwrote the count of the
    // associated data, which is not part of the output.
    total = length;
    ok = ok && EVP_EncryptFinal_ex(context.get(), bytesOf(cipherText) + total, &length) == 1;
    total += length;
    // The tag exists only after the final call.
    ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize, tag.data()) == 1;
    if (!ok) {
        Console::log("DataProtector", "Protection failed");
        return {};
    }
    cipherText.truncate(total);
    // For 5 plain bytes the result has 1 + 12 + 5 + 16 = 34 bytes.
    return associatedData() + nonce + cipherText + tag;
}

std::optional<QByteArray> KeyFileDataProtector::unprotect(const QByteArray& sealed)
{
    // The shortest sealed value, that of an empty text, has 1 + 12 + 16 = 29 bytes. Testing the
    // size first also keeps at(0) within bounds.
    if (sealed.size() < 1 + nonceSize + tagSize || sealed.at(0) != formatVersion)
        return std::nullopt;
    const QByteArray& secret = key();
    if (secret.size() != keySize)
        return std::nullopt;
    const QByteArray nonce = sealed.mid(1, nonceSize);
    // The cipher text is what remains between the fixed parts: 34 - 1 - 12 - 16 = 5 bytes.
    const QByteArray cipherText = sealed.mid(1 + nonceSize, sealed.size() - 1 - nonceSize - tagSize);
    QByteArray tag = sealed.right(tagSize);
    QByteArray plain(cipherText.size() + 16, Qt::Uninitialized);
    CipherContext context = newContext();
    int length = 0;
    bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytesOf(secret), bytesOf(nonce)) == 1
        && EVP_DecryptUpdate(context.get(), nullptr, &length, bytesOf(associatedData()), associatedData().size()) == 1
        && EVP_DecryptUpdate(context.get(), bytesOf(plain), &length, bytesOf(cipherText), int(cipherText.size())) == 1;
    int total = length;
    // The tag must be set before the final call, which compares it. Until that succeeds, plain
    // holds unverified bytes that must not be returned.
    ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) == 1
        && EVP_DecryptFinal_ex(context.get(), bytesOf(plain) + total, &length) == 1;
    if (!ok)
        return std::nullopt;
    total += length;
    plain.truncate(total);
    return plain;
}

const QByteArray& KeyFileDataProtector::key()
{
    // An empty _key means that none has been settled yet; once filled, it stays the same for the
    // life of the object.
    if (!_key.isEmpty())
        return _key;
    if (std::optional<QByteArray> stored = readKeyFile()) {
        _key = *stored;
        return _key;
    }
    const QByteArray fresh = randomBytes(keySize);
    if (fresh.isEmpty())
        return _key; // empty: protect() and unprotect() fail cleanly, and the next call tries again
    if (createKeyFile(fresh)) {
        _key = fresh;
        return _key;
    }
    // Another process may have created it in the meantime: its key wins.
    if (std::optional<QByteArray> stored = readKeyFile()) {
        _key = *stored;
        return _key;
    }
    Console::log("DataProtector", "Cannot keep the protection key on disk; protected values last for this run only");
    _key = fresh;
    return _key;
}

std::optional<QByteArray> KeyFileDataProtector::readKeyFile() const
{
    QFile file(_keyFilePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asks for one byte too many so that an overlong file shows: a 40-byte file yields 33 bytes
    // and is rejected just as a short one is.
    const QByteArray stored = file.read(keySize + 1);
    if (stored.size() != keySize)
        return std::nullopt;
    // A key readable by others is no secret any more; at least stop further exposure.
    if (file.permissions() & ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser))
        file.setPermissions(ownerOnly);
    return stored;
}

bool KeyFileDataProtector::createKeyFile(const QByteArray& key) const
{
    const QFileInfo target(_keyFilePath);
    if (!QDir().mkpath(target.absolutePath()))
        return false;
    const QString damaged = _keyFilePath + ".damaged";
    if (target.exists()) {
        // A key file of the wrong size cannot open anything; keep it aside, never silently lose it.
        QFile::remove(damaged);
        // QFile::rename() does not overwrite, which is why an earlier .damaged file is removed
        // first.
        if (!QFile::rename(_keyFilePath, damaged))
            return false;
        Console::log("DataProtector", "The protection key file was damaged; a new key was created");
    }
    // Written under a private name with owner-only rights from the start, then moved into
    // place without replacing a key another process may have created meanwhile.
    const QString partial = _keyFilePath + '.' + QUuid::createUuid().toString(QUuid::Id128) + ".tmp";
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
        return false;
    // flush() brings out errors of buffered writing before the file gets its final name.
    const bool written = file.write(key) == key.size() && file.flush();
    file.close();
    // The rename also fails when another process has already put its key there; key() then reads
    // that one.
    if (!written || !QFile::rename(partial, _keyFilePath)) {
        QFile::remove(partial);
        return false;
    }
    return true;
}
