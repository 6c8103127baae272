#pragma once

#include "base/Json.h"

#include <QString>

struct User;

// The preference "user_data": the user's fields (the keys of User::toJson, in their order) as
// an HTML-form query text, "id=7&email=a%2Bb%40x.com&name=Li+Wei&...". Every value is written
// as text ("null", "true", 42, 0.1, "[a, b]" for the device ids) and read back into the JSON
// kind the user reader expects.
namespace UserDataQuery {

QString encode(const User& user);
// The user's JSON object rebuilt from the text.
Json decodeToJson(const QString& query);
// Throws std::runtime_error (naming the field, never its value) when the text gives no user.
User decode(const QString& query);

} // namespace UserDataQuery
