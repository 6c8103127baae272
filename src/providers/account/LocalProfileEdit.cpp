#include "providers/account/LocalProfileEdit.h"

#include "models/User.h"

void LocalProfileEdit::noteUpdate(const User& current, const User& next)
{
    if (current.id != next.id) {
        _edit.reset();
        return;
    }
    if (current.name == next.name && current.email == next.email)
        return;
    const QString backendName = _edit ? _edit->backendName : current.name;
    const QString backendEmail = _edit ? _edit->backendEmail : current.email;
    if (next.name == backendName && next.email == backendEmail)
        _edit.reset();
    else
        _edit = Edit{next.id, next.name, next.email, backendName, backendEmail};
}

void LocalProfileEdit::applyTo(User& fromBackend)
{
    if (!_edit)
        return;
    if (fromBackend.id != _edit->userId || fromBackend.name != _edit->backendName
        || fromBackend.email != _edit->backendEmail) {
        _edit.reset();
        return;
    }
    fromBackend.name = _edit->name;
    fromBackend.email = _edit->email;
}
