#pragma once

#include "base/Json.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class DataProtector;

// The process-wide key-value preferences ("current_api_domain", "user_token", ...), kept in
// one JSON object file, "preferences.json" in the application-support folder.
//
// Values are typed: boolean, integer, real, text and list of text are kept apart (3 and 3.0
// are different values), and reading a value as another type gives nothing. Every change is
// written at once and atomically (see AtomicFile), so the file always holds either the
// previous or the new set of values.
//
// A file that is not a JSON object (torn by an older writer, edited by hand) is not read:
// the store starts empty and loadError() says so; start-up decides what to do with the file.
// Values of a kind the store does not know (nested objects, lists of numbers) are kept and
// written back unchanged, but no typed getter returns them.
class PreferenceStore
{
public:
    static QString fileName(); // "preferences.json"
    // The document the store reads from a file's bytes: the bounded parse and an object at the
    // top; nothing for anything the store refuses. Start-up's repair judges files by it.
    static std::optional<Json> readDocument(const QByteArray& bytes);

    // The store on the installed platform's application-support folder, read on first use,
    // protecting secrets with the platform's data protector.
    static PreferenceStore& instance();

    explicit PreferenceStore(QString filePath, std::shared_ptr<DataProtector> protector = nullptr);

    QString filePath() const { return _filePath; }
    // Reads the file again, dropping what is in memory. Called by the constructor.
    void reload();
    // Why the file could not be read; empty when it was read or did not exist.
    QString loadError() const { return _loadError; }
    bool loadFailed() const { return !_loadError.isEmpty(); }

    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QString> getString(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;
    // The stored value whatever its kind, for readers that accept several kinds of one
    // setting (a flag written as "true", a number written as text); nothing when absent.
    std::optional<Json> getRaw(const QString& key) const;

    // Each setter and remove changes the value in memory and writes the file. The result is
    // false when the file could not be written: the value stays in memory for this run and is
    // written with the next successful change. A real that is not finite is refused (false,
    // nothing changed): JSON cannot hold it.
    bool setBool(const QString& key, bool value);
    bool setInt(const QString& key, qint64 value);
    bool setDouble(const QString& key, double value);
    bool setString(const QString& key, const QString& value);
    bool setStringList(const QString& key, const QStringList& value);
    bool remove(const QString& key);
    bool clear();

    // Secrets ("user_token", ...): stored as text protected for the current user. Reading
    // takes a plain text left by an earlier version unchanged; a protected text that cannot
    // be unprotected (another user's, tampered) gives nothing. Without a protector nothing is
    // stored (false): a secret is never written in the clear.
    bool setProtectedString(const QString& key, const QString& value);
    std::optional<QString> getProtectedString(const QString& key) const;

    // Whether the key holds a value of any type.
    bool contains(const QString& key) const;
    bool containsBool(const QString& key) const { return getBool(key).has_value(); }
    bool containsInt(const QString& key) const { return getInt(key).has_value(); }
    bool containsDouble(const QString& key) const { return getDouble(key).has_value(); }
    bool containsString(const QString& key) const { return getString(key).has_value(); }
    bool containsStringList(const QString& key) const { return getStringList(key).has_value(); }
    QStringList keys() const;

private:
    const Json* find(const QString& key) const;
    bool store(const QString& key, Json value);
    bool save();

    QString _filePath;
    std::shared_ptr<DataProtector> _protector;
    Json _values = Json::object();
    QString _loadError;
};
