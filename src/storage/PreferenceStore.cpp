/*
 * Keeps named values in one JSON object in memory and mirrors that object to a file. Construction
 * loads it through reload; the typed getters look a key up with find and check its JSON type, and
 * the typed setters go through store, which changes the object and then has save write all of it.
 * Protected strings are ordinary string values, sealed by the protector before storing and
 * unsealed after reading. Getters answer from memory, whether or not the last write reached the
 * disk.
 */
#include "storage/PreferenceStore.h"

#include "base/Console.h"
#include "base/SafeFolder.h"
#include "platform/DataProtector.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"
#include "storage/AtomicFile.h"

#include <cmath>

QString PreferenceStore::fileName()
{
    return QStringLiteral("preferences.json");
}

PreferenceStore& PreferenceStore::instance()
{
    const PlatformContext& context = PlatformContext::current();
    // Path and protector are fixed when the first call builds the store; a context that becomes
    // current later does not change them.
    static PreferenceStore store(context.paths->applicationSupportDir() + '/' + fileName(), context.dataProtector);
    return store;
}

PreferenceStore::PreferenceStore(QString filePath, std::shared_ptr<DataProtector> protector)
    : _filePath(std::move(filePath)), _protector(std::move(protector))
{
    reload();
}

std::optional<Json> PreferenceStore::readDocument(const QByteArray& bytes)
{
    std::optional<Json> document = JsonUtil::parse(bytes);
    // Parsing alone is not enough: [1, 2] is valid JSON but refused, because the other methods
    // look up, insert and erase by key.
    if (!document || !document->is_object())
        return std::nullopt;
    return document;
}

void PreferenceStore::reload()
{
    // Emptied first, so that a missing or refused file does not leave the values of the previous
    // load behind.
    _values = Json::object();
    _loadError.clear();
    // Reload only while nothing is writing this path, since a running writer's temporary file
    // would go too.
    AtomicFile::removeLeftovers(_filePath);
    // Judged and read on one descriptor, never waited on: a FIFO at the name cannot hold up
    // the start. Far above any preference file: a larger one is not ours.
    constexpr qint64 maximumFileBytes = 16 * 1024 * 1024;
    const SafeFolder::Read read = SafeFolder::readFileAt(_filePath, maximumFileBytes);
    if (read.missing)
        return;
    if (!read.bytes) {
        _loadError = "cannot read " + _filePath + ": " + read.error;
    } else {
        std::optional<Json> document = readDocument(*read.bytes);
        if (document)
            _values = std::move(*document);
        else
            _loadError = _filePath + " is not a valid preference file";
    }
    // After a failed load the first successful save replaces the file with only what was set
    // since, so old content worth rescuing has to be taken before any setter runs.
    if (!_loadError.isEmpty())
        Console::log("PreferenceStore", _loadError + "; starting with no preferences");
}

const Json* PreferenceStore::find(const QString& key) const
{
    return JsonUtil::find(_values, JsonUtil::toStd(key));
}

std::optional<bool> PreferenceStore::getBool(const QString& key) const
{
    const Json* value = find(key);
    if (!value || !value->is_boolean())
        return std::nullopt;
    return value->get<bool>();
}

std::optional<qint64> PreferenceStore::getInt(const QString& key) const
{
    const Json* value = find(key);
    if (!value || !value->is_number_integer())
        return std::nullopt;
    // The JSON library holds parsed non-negative integers as unsigned: 42 passes here, while
    // 9223372036854775808, one above the qint64 maximum, would come out negative if converted.
    if (value->is_number_unsigned() && value->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return value->get<qint64>();
}

std::optional<double> PreferenceStore::getDouble(const QString& key) const
{
    const Json* value = find(key);
    if (!value || !value->is_number_float())
        return std::nullopt;
    return value->get<double>();
}

std::optional<QString> PreferenceStore::getString(const QString& key) const
{
    const Json* value = find(key);
    if (!value || !value->is_string())
        return std::nullopt;
    return JsonUtil::toQString(value->get_ref<const std::string&>());
}

std::optional<QStringList> PreferenceStore::getStringList(const QString& key) const
{
    const Json* value = find(key);
    if (!value || !value->is_array())
        return std::nullopt;
    QStringList list;
    for (const Json& item : *value) {
        // One item of another type rejects the whole list: ["a", 1] gives nothing, while [] gives
        // an empty list.
        if (!item.is_string())
            return std::nullopt;
        list.append(JsonUtil::toQString(item.get_ref<const std::string&>()));
    }
    return list;
}

std::optional<Json> PreferenceStore::getRaw(const QString& key) const
{
    const Json* value = find(key);
    if (!value)
        return std::nullopt;
    return *value;
}

bool PreferenceStore::setBool(const QString& key, bool value)
{
    return store(key, Json(value));
}

bool PreferenceStore::setInt(const QString& key, qint64 value)
{
    return store(key, Json(std::int64_t(value)));
}

bool PreferenceStore::setDouble(const QString& key, double value)
{
    if (!std::isfinite(value))
        return false;
    return store(key, Json(value));
}

bool PreferenceStore::setString(const QString& key, const QString& value)
{
    return store(key, Json(JsonUtil::toStd(value)));
}

bool PreferenceStore::setStringList(const QString& key, const QStringList& value)
{
    // Starts as an array, so an empty list is stored as [] and reads back as an empty list, not as
    // an absent value.
    Json list = Json::array();
    for (const QString& item : value)
        list.push_back(JsonUtil::toStd(item));
    return store(key, std::move(list));
}

bool PreferenceStore::remove(const QString& key)
{
    if (!contains(key))
        return true;
    _values.erase(JsonUtil::toStd(key));
    return save();
}

bool PreferenceStore::clear()
{
    _values = Json::object();
    return save();
}

bool PreferenceStore::setProtectedString(const QString& key, const QString& value)
{
    if (!_protector) {
        Console::log("PreferenceStore", "No data protector: " + key + " was not stored");
        return false;
    }
    // Sealed before anything is stored, so a failure leaves the key's earlier value in place.
    const QString sealed = _protector->protectText(value);
    if (sealed == DataProtector::marker()) // protection failed
        return false;
    return setString(key, sealed);
}

std::optional<QString> PreferenceStore::getProtectedString(const QString& key) const
{
    const std::optional<QString> stored = getString(key);
    if (!stored)
        return std::nullopt;
    // Asked before the protector is needed, so plain text is readable even in a store that has
    // none.
    if (!DataProtector::isProtectedText(*stored))
        return stored;
    if (!_protector)
        return std::nullopt;
    return _protector->unprotectText(*stored);
}

bool PreferenceStore::contains(const QString& key) const
{
    return find(key) != nullptr;
}

QStringList PreferenceStore::keys() const
{
    QStringList result;
    for (const auto& item : _values.items())
        result.append(JsonUtil::toQString(item.key()));
    return result;
}

bool PreferenceStore::store(const QString& key, Json value)
{
    // Replaces a value of any type under the key. Because save writes the whole object, changes
    // left in memory by an earlier failed write go out with this one.
    _values[JsonUtil::toStd(key)] = std::move(value);
    return save();
}

bool PreferenceStore::save()
{
    QString error;
    if (AtomicFile::write(_filePath, JsonUtil::dumpBytes(_values), &error))
        return true;
    Console::log("PreferenceStore", "Cannot write " + _filePath + ": " + error);
    return false;
}
