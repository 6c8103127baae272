#pragma once

#include "base/Json.h"

#include <QString>
#include <optional>

struct User;

// The name and e-mail the user saved on the profile tab. The save is local, so the backend
// keeps answering the values the edit replaced: a later read of the profile keeps each edited
// field while the backend still gives what it replaced, and takes the backend's value of that
// field once it changed there. The name and the e-mail are kept or dropped each on its own.
// The edit is stored with the session, so it outlives a restart.
class LocalProfileEdit
{
public:
    // The signed-in user is replaced by next (same account: an edit, or none when the name and
    // e-mail stay).
    void noteUpdate(const User& current, const User& next);
    // A profile just read from the backend, with the edit put over it while it stands.
    void applyTo(User& fromBackend);
    void clear();
    bool isEmpty() const { return !_name && !_email; }

    // The stored form: an object of "user_id" and, per edited field, "name" / "email" holding
    // "value" and "backend_value"; null without an edit.
    Json toJson() const;
    // The stored form read back; a missing or unreadable one is no edit.
    static LocalProfileEdit fromJson(const Json& stored);

private:
    struct Field
    {
        QString value;
        QString backendValue;
    };
    static void _note(std::optional<Field>& field, const QString& current, const QString& next);
    static void _apply(std::optional<Field>& field, QString& fromBackend);
    static Json _fieldJson(const std::optional<Field>& field);
    static std::optional<Field> _fieldFrom(const Json& stored, const char* key);

    QString _userId;
    std::optional<Field> _name;
    std::optional<Field> _email;
};
