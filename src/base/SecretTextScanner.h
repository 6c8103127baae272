#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// Finds secrets in text of any shape (broken JSON, a form, header lines) in plain forward
// passes: no backtracking and no recursion, so no length or nesting of the text can make a
// match give up and let a secret through, as a regular expression engine can on its stack.
class SecretTextScanner
{
public:
    // The user part of each vless://, hysteria2:// or hy2:// link (scheme case-insensitive,
    // slashes plain or JSON-escaped as in vless:\/\/) is
    // replaced by the marker: everything from the scheme to the last "@" before the link ends
    // at a blank or a quote, so a raw "/" or "@" inside a password is masked with it.
    static QString maskShareLinks(QStringView text);

    // maskShareLinks, then the value of every "key": value of a secret key (a string, a
    // balanced object or array, or a bare run up to , } ] or a blank) becomes "<marker>", the
    // value of every key=value pair of a secret key up to & or a blank becomes the marker, and
    // so does the token after "Bearer ". Nothing when a secret value opens but never ends (an
    // unterminated string, an unclosed object): its end, and with it the secret, is unknown.
    static std::optional<QString> maskSecrets(QStringView text);

private:
    static std::optional<QString> maskQuotedKeyValues(QStringView text);
    static QString maskPairsAndBearerTokens(QStringView text);

    static qsizetype shareLinkSchemeLength(QStringView text, qsizetype at);
    static std::optional<qsizetype> secretKeyEnd(QStringView text, qsizetype quote);
    static std::optional<qsizetype> valueEnd(QStringView text, qsizetype start);
    static std::optional<qsizetype> stringEnd(QStringView text, qsizetype quote);
    static std::optional<qsizetype> escapedStringEnd(QStringView text, qsizetype backslash);
    static std::optional<qsizetype> bracketedEnd(QStringView text, qsizetype open);
};
