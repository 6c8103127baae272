#include "base/SecretTextScanner.h"

#include "base/SecretRedaction.h"

#include <string>

namespace {

// Longer than every secret key: a quote further away than this closes no key of ours.
constexpr qsizetype longestKey = 64;

const QLatin1String marker(SecretRedaction::marker);

struct Span
{
    qsizetype start = 0;
    qsizetype end = 0;
};

// The blanks a regular expression's \s stands for; a log reader's word ends at one of them.
bool isBlank(QChar c)
{
    switch (c.unicode()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
        return true;
    default:
        return false;
    }
}

bool isWordCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

bool endsShareLink(QChar c)
{
    return isBlank(c) || c == '"' || c == '\'';
}

bool isSecretKeyText(QStringView key)
{
    std::string latin;
    latin.reserve(size_t(key.size()));
    for (QChar c : key) {
        if (c.unicode() >= 0x80)
            return false;
        latin.push_back(char(c.unicode()));
    }
    return SecretRedaction::isSecretKey(latin);
}

qsizetype skipBlanks(QStringView text, qsizetype at)
{
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return at;
}

qsizetype runEnd(QStringView text, qsizetype at, bool (*ends)(QChar))
{
    while (at < text.size() && !ends(text[at]))
        ++at;
    return at;
}

// key=value of a secret key: the value up to "&" or a blank.
std::optional<Span> pairValue(QStringView text, QStringView word, qsizetype wordEnd)
{
    if (wordEnd >= text.size() || text[wordEnd] != '=' || !isSecretKeyText(word))
        return std::nullopt;
    const qsizetype start = wordEnd + 1;
    return Span{start, runEnd(text, start, [](QChar c) { return c == '&' || isBlank(c); })};
}

// "Bearer <token>": the token up to a blank.
std::optional<Span> bearerToken(QStringView text, QStringView word, qsizetype wordEnd)
{
    if (word.compare(QLatin1String("bearer"), Qt::CaseInsensitive) != 0 || wordEnd >= text.size() ||
        !isBlank(text[wordEnd]))
        return std::nullopt;
    const qsizetype start = skipBlanks(text, wordEnd);
    return Span{start, runEnd(text, start, isBlank)};
}

} // namespace

QString SecretTextScanner::maskShareLinks(QStringView text)
{
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype schemeLength = shareLinkSchemeLength(text, at);
        if (schemeLength == 0) {
            ++at;
            continue;
        }
        const qsizetype userStart = at + schemeLength;
        qsizetype end = userStart;
        qsizetype lastAt = -1;
        for (; end < text.size() && !endsShareLink(text[end]); ++end)
            if (text[end] == '@')
                lastAt = end;
        if (lastAt > userStart) {
            result += text.sliced(copied, userStart - copied);
            result += marker;
            copied = lastAt;
        }
        at = end;
    }
    result += text.sliced(copied);
    return result;
}

std::optional<QString> SecretTextScanner::maskSecrets(QStringView text)
{
    const std::optional<QString> valuesMasked = maskQuotedKeyValues(maskShareLinks(text));
    if (!valuesMasked)
        return std::nullopt;
    return maskPairsAndBearerTokens(*valuesMasked);
}

std::optional<QString> SecretTextScanner::maskQuotedKeyValues(QStringView text)
{
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        // Every quote may open a key, whatever came before: broken JSON can pair quotes
        // wrongly, and a scanner that tracked strings would then miss keys.
        if (text[at] != '"')
            continue;
        const std::optional<qsizetype> keyEnd = secretKeyEnd(text, at);
        if (!keyEnd)
            continue;
        const qsizetype colon = skipBlanks(text, *keyEnd);
        if (colon >= text.size() || text[colon] != ':')
            continue;
        const qsizetype start = skipBlanks(text, colon + 1);
        const std::optional<qsizetype> end = valueEnd(text, start);
        if (!end)
            return std::nullopt;
        if (*end == start)
            continue;
        result += text.sliced(copied, start - copied);
        result += QLatin1Char('"');
        result += marker;
        result += QLatin1Char('"');
        copied = *end;
        at = *end - 1;
    }
    result += text.sliced(copied);
    return result;
}

QString SecretTextScanner::maskPairsAndBearerTokens(QStringView text)
{
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    qsizetype at = 0;
    while (at < text.size()) {
        if (!isWordCharacter(text[at])) {
            ++at;
            continue;
        }
        const qsizetype wordEnd = runEnd(text, at, [](QChar c) { return !isWordCharacter(c); });
        const QStringView word = text.sliced(at, wordEnd - at);
        std::optional<Span> secret = pairValue(text, word, wordEnd);
        if (!secret)
            secret = bearerToken(text, word, wordEnd);
        if (secret && secret->end > secret->start) {
            result += text.sliced(copied, secret->start - copied);
            result += marker;
            copied = secret->end;
            at = secret->end;
        } else {
            at = wordEnd;
        }
    }
    result += text.sliced(copied);
    return result;
}

qsizetype SecretTextScanner::shareLinkSchemeLength(QStringView text, qsizetype at)
{
    const char16_t first = text[at].unicode() | 0x20; // ASCII lower case
    if (first != 'v' && first != 'h')
        return 0;
    const QStringView rest = text.sliced(at);
    for (QLatin1String scheme : {QLatin1String("vless:"), QLatin1String("hysteria2:"), QLatin1String("hy2:")}) {
        if (!rest.startsWith(scheme, Qt::CaseInsensitive))
            continue;
        // A link inside a JSON string may come with its slashes escaped ("vless:\/\/"), as
        // JSON writers are free to do.
        for (QLatin1String slashes : {QLatin1String("//"), QLatin1String("\\/\\/")})
            if (rest.sliced(scheme.size()).startsWith(slashes))
                return scheme.size() + slashes.size();
    }
    return 0;
}

std::optional<qsizetype> SecretTextScanner::secretKeyEnd(QStringView text, qsizetype quote)
{
    for (qsizetype at = quote + 1; at < text.size() && at <= quote + longestKey; ++at) {
        if (text[at] != '"')
            continue;
        QStringView key = text.sliced(quote + 1, at - quote - 1);
        // JSON inside a JSON string: the key's quotes come escaped (\"password\"), so the
        // backslash before the closing one is not part of the key.
        if (key.endsWith('\\'))
            key.chop(1);
        return isSecretKeyText(key) ? std::optional(at + 1) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<qsizetype> SecretTextScanner::valueEnd(QStringView text, qsizetype start)
{
    if (start >= text.size())
        return start;
    const QChar first = text[start];
    if (first == '\\' && start + 1 < text.size() && text[start + 1] == '"')
        return escapedStringEnd(text, start);
    if (first == '"')
        return stringEnd(text, start);
    if (first == '{' || first == '[')
        return bracketedEnd(text, start);
    return runEnd(text, start, [](QChar c) { return c == ',' || c == '}' || c == ']' || isBlank(c); });
}

std::optional<qsizetype> SecretTextScanner::stringEnd(QStringView text, qsizetype quote)
{
    for (qsizetype at = quote + 1; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    return std::nullopt;
}

// A string inside a JSON string (\"value\"): it ends at a quote escaped once; a quote of
// the value itself is escaped three times, and an unescaped one ends the outer string.
std::optional<qsizetype> SecretTextScanner::escapedStringEnd(QStringView text, qsizetype backslash)
{
    qsizetype backslashes = 0;
    for (qsizetype at = backslash + 2; at < text.size(); ++at) {
        if (text[at] == '\\') {
            ++backslashes;
            continue;
        }
        if (text[at] == '"' && backslashes <= 1)
            return at + 1;
        backslashes = 0;
    }
    return std::nullopt;
}

std::optional<qsizetype> SecretTextScanner::bracketedEnd(QStringView text, qsizetype open)
{
    // A depth counter, not a recursion: any nesting costs one integer.
    qsizetype depth = 0;
    for (qsizetype at = open; at < text.size(); ++at) {
        const QChar c = text[at];
        if (c == '"') {
            const std::optional<qsizetype> end = stringEnd(text, at);
            if (!end)
                return std::nullopt;
            at = *end - 1;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return at + 1;
        }
    }
    return std::nullopt;
}
