#pragma once

#include "models/Server.h"

#include <QString>
#include <optional>

class DataProtector;
class PreferenceStore;

// The preference "last_selected_server": the selected server as the JSON text of its map,
// with the credentials it carries (the same fields the server cache box protects) stored
// protected inside that JSON. A plain credential written by an earlier version still reads.
class LastSelectedServerStore
{
public:
    static constexpr const char* key = "last_selected_server";

    struct Loaded
    {
        std::optional<Server> server;
        // The stored text could not be read and was removed.
        bool removed = false;
    };

    // Raises std::runtime_error when the server cannot be stored (no store, no protection).
    static void save(PreferenceStore* prefs, const Server& server, DataProtector* protector);
    // Nothing (and not removed) when the value is absent or empty.
    static Loaded load(PreferenceStore* prefs, DataProtector* protector);

    static QString encode(const Server& server, DataProtector& protector);
    // Nothing when the text is not a JSON object of a server or a credential cannot be opened.
    static std::optional<Server> decode(const QString& text, DataProtector* protector);
};
