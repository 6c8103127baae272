/*
 * Turns the selected server into JSON text with sealed credentials and back, and keeps that text
 * under one preference key. save() encodes before it writes, so a failed protection leaves the
 * earlier value in place; load() decodes and clears text it cannot read. Both work on the store
 * and protector the caller passes in.
 */
#include "providers/servers/LastSelectedServerStore.h"

#include "base/Json.h"
#include "platform/DataProtector.h"
#include "storage/PreferenceStore.h"

#include <array>
#include <stdexcept>

namespace {

constexpr std::array<const char*, 5> protectedKeys = {"password", "ovpn_config", "vless_uuid", "vless_url",
                                                      "hysteria2_password"};

} // namespace

QString LastSelectedServerStore::encode(const Server& server, DataProtector& protector)
{
    Json json = server.toJson();
    for (const char* name : protectedKeys) {
        // Servers carry different credentials depending on their type, so a field that is absent
        // or not a string is passed over.
        auto it = json.find(name);
        if (it == json.end() || !it->is_string())
            continue;
        const QString sealed = protector.protectText(JsonUtil::toQString(it->get<std::string>()));
        // A result of the bare marker holds no sealed data; storing it would lose the credential,
        // so encoding stops here.
        if (sealed == DataProtector::marker())
            throw std::runtime_error("protection failed: the server's credentials cannot be stored");
        *it = JsonUtil::toStd(sealed);
    }
    return JsonUtil::toQString(JsonUtil::dump(json));
}

std::optional<Server> LastSelectedServerStore::decode(const QString& text, DataProtector* protector)
{
    const QString trimmed = text.trimmed();
    // Cheap test that turns away text that cannot be an object before the parser runs.
    if (!trimmed.startsWith('{') || !trimmed.endsWith('}'))
        return std::nullopt;
    std::optional<Json> json = JsonUtil::parse(trimmed.toUtf8());
    if (!json || !json->is_object())
        return std::nullopt;
    for (const char* name : protectedKeys) {
        auto it = json->find(name);
        if (it == json->end() || !it->is_string())
            continue;
        const QString stored = JsonUtil::toQString(it->get<std::string>());
        if (!DataProtector::isProtectedText(stored))
            continue; // a plain value left by an earlier version
        // Without a protector plain values still decode, but one sealed value makes the whole
        // server unreadable; a server with some credentials missing is never returned.
        const std::optional<QString> plain = protector ? protector->unprotectText(stored) : std::nullopt;
        if (!plain)
            return std::nullopt;
        *it = JsonUtil::toStd(*plain);
    }
    return Server::fromJson(*json);
}

void LastSelectedServerStore::save(PreferenceStore* prefs, const Server& server, DataProtector* protector)
{
    if (!prefs)
        throw std::runtime_error("the preference store is not available");
    if (!protector)
        throw std::runtime_error("no data protector: the server's credentials cannot be stored");
    if (!prefs->setString(key, encode(server, *protector)))
        throw std::runtime_error("the preference store could not be written");
}

LastSelectedServerStore::Loaded LastSelectedServerStore::load(PreferenceStore* prefs, DataProtector* protector)
{
    if (!prefs)
        return {};
    const std::optional<QString> stored = prefs->getString(key);
    if (!stored || stored->isEmpty())
        return {};
    std::optional<Server> server = decode(*stored, protector);
    if (!server) {
        // Removed so that the next start does not meet the same unreadable text again.
        prefs->remove(key);
        return {.server = std::nullopt, .removed = true};
    }
    return {.server = std::move(server), .removed = false};
}
