#pragma once

#include <QString>

// UI languages are held as a bare language code ("en", "zh"). Codes are compared after the
// deprecated codes of the IANA language subtag registry are replaced by their current ones
// ("iw" is "he"), so an old stored code still names the same language.
namespace LanguageCode {

// The language part of a locale: "zh-Hans-CN" and "zh_CN" give "zh".
QString languageOf(const QString& locale);
// The current code for a deprecated one; any other code unchanged.
QString canonical(const QString& code);
bool same(const QString& a, const QString& b);

} // namespace LanguageCode
