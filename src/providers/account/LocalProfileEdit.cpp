/*
 * Remembers a locally saved name and e-mail next to the backend values they replaced. noteUpdate
 * records an edit when the signed-in user changes, applyTo puts it over later profile reads, and
 * toJson and fromJson carry it through storage. All of it belongs to the one account in _userId,
 * and meeting another account drops it.
 */
#include "providers/account/LocalProfileEdit.h"

#include "models/User.h"

void LocalProfileEdit::noteUpdate(const User& current, const User& next)
{
    if (current.id != next.id) {
        clear();
        return;
    }
    // The edit held so far belongs to another account, or there is none yet, so both fields start
    // empty.
    if (_userId != next.id) {
        clear();
        _userId = next.id;
    }
    _note(_name, current.name, next.name);
    _note(_email, current.email, next.email);
}

void LocalProfileEdit::_note(std::optional<Field>& field, const QString& current, const QString& next)
{
    if (current == next)
        return;
    // After a first edit, current already holds the edited text, so the backend value must come
    // from the stored field. With backend "Li", saving "Wei" stores Wei/Li, then saving "Ann"
    // stores Ann/Li, and saving "Li" again ends the edit.
    const QString backendValue = field ? field->backendValue : current;
    if (next == backendValue)
        field.reset();
    else
        field = Field{next, backendValue};
}

void LocalProfileEdit::applyTo(User& fromBackend)
{
    if (isEmpty())
        return;
    if (fromBackend.id != _userId) {
        clear();
        return;
    }
    _apply(_name, fromBackend.name);
    _apply(_email, fromBackend.email);
}

void LocalProfileEdit::_apply(std::optional<Field>& field, QString& fromBackend)
{
    if (!field)
        return;
    // With Wei/Li stored, a read of "Li" becomes "Wei"; a read of "Bo" drops the edit and stays
    // "Bo".
    if (fromBackend != field->backendValue) {
        field.reset();
        return;
    }
    fromBackend = field->value;
}

void LocalProfileEdit::clear()
{
    _userId.clear();
    _name.reset();
    _email.reset();
}

Json LocalProfileEdit::_fieldJson(const std::optional<Field>& field)
{
    if (!field)
        return Json();
    return Json{{"value", JsonUtil::toStd(field->value)}, {"backend_value", JsonUtil::toStd(field->backendValue)}};
}

Json LocalProfileEdit::toJson() const
{
    if (isEmpty())
        return Json();
    return Json{{"user_id", JsonUtil::toStd(_userId)}, {"name", _fieldJson(_name)}, {"email", _fieldJson(_email)}};
}

std::optional<LocalProfileEdit::Field> LocalProfileEdit::_fieldFrom(const Json& stored, const char* key)
{
    const Json* field = JsonUtil::find(stored, key);
    if (!field || !field->is_object())
        return std::nullopt;
    const Json* value = JsonUtil::find(*field, "value");
    const Json* backendValue = JsonUtil::find(*field, "backend_value");
    if (!value || !value->is_string() || !backendValue || !backendValue->is_string())
        return std::nullopt;
    return Field{JsonUtil::toQString(value->get_ref<const std::string&>()),
                 JsonUtil::toQString(backendValue->get_ref<const std::string&>())};
}

LocalProfileEdit LocalProfileEdit::fromJson(const Json& stored)
{
    LocalProfileEdit edit;
    if (!stored.is_object())
        return edit;
    const Json* userId = JsonUtil::find(stored, "user_id");
    if (!userId || !userId->is_string())
        return edit;
    edit._userId = JsonUtil::toQString(userId->get_ref<const std::string&>());
    edit._name = _fieldFrom(stored, "name");
    edit._email = _fieldFrom(stored, "email");
    // A user id without an edited field is no edit, so it is not kept either.
    if (edit.isEmpty())
        edit.clear();
    return edit;
}
