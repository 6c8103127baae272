#pragma once

#include <QString>
#include <optional>

struct User;

// The name and e-mail the user saved on the profile tab. The save is local, so the backend
// keeps answering the values the edit replaced: a later read of the profile keeps the edit
// while the backend still gives those, and takes the backend's once they changed there.
class LocalProfileEdit
{
public:
    // The signed-in user is replaced by next (same account: an edit, or none when the name and
    // e-mail stay).
    void noteUpdate(const User& current, const User& next);
    // A profile just read from the backend, with the edit put over it while it stands.
    void applyTo(User& fromBackend);
    void clear() { _edit.reset(); }

private:
    struct Edit
    {
        QString userId;
        QString name;
        QString email;
        QString backendName;
        QString backendEmail;
    };
    std::optional<Edit> _edit;
};
