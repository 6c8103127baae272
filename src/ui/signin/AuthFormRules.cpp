/*
 * Checks one form field at a time and answers with the message of the first rule it breaks, or an
 * empty text. The checks keep no state between calls: the result depends on the texts passed in
 * and the language flag. Where a field has several rules, the empty test comes first and the
 * stricter ones follow, so the user reads the most basic problem. The two profile rules that need
 * more than a length or a comparison sit in helpers at the end.
 */
#include "ui/signin/AuthFormRules.h"

#include <QRegularExpression>

namespace {

QString authFormPick(bool chinese, const char* english, const char* chineseText)
{
    // Both literals are read as UTF-8, which the Chinese texts need to come out intact.
    return chinese ? QString::fromUtf8(chineseText) : QString::fromUtf8(english);
}

} // namespace

QString AuthFormRules::loginEmailError(const QString& text, bool chinese)
{
    return text.isEmpty() ? authFormPick(chinese, "Enter your email address", "请输入您的电子邮箱") : QString();
}

QString AuthFormRules::loginPasswordError(const QString& text, bool chinese)
{
    return text.isEmpty() ? authFormPick(chinese, "Enter your password", "请输入您的密码") : QString();
}

QString AuthFormRules::resetEmailError(const QString& text, bool chinese)
{
    // An "@" alone passes, and so does "a@b", which registerEmailError refuses for its missing
    // dot.
    return text.isEmpty() || !text.contains(QLatin1Char('@'))
               ? authFormPick(chinese, "Please enter a valid email address", "请输入有效的电子邮箱")
               : QString();
}

QString AuthFormRules::registerNameError(const QString& text, bool chinese)
{
    return text.isEmpty() ? authFormPick(chinese, "Enter your full name", "请输入您的全名") : QString();
}

QString AuthFormRules::registerEmailError(const QString& text, bool chinese)
{
    // An empty text fails both tests, so it needs no check of its own; ".@" passes.
    const bool valid = text.contains(QLatin1Char('@')) && text.contains(QLatin1Char('.'));
    return valid ? QString() : authFormPick(chinese, "Please enter a valid email address", "请输入有效的电子邮箱");
}

QString AuthFormRules::registerPasswordError(const QString& text, bool chinese)
{
    // size() counts UTF-16 units: 5 are refused and 6 accepted, and an emoji usually counts as 2
    // or more. The messages spell out the 6, so they must change together with
    // registerPasswordMinimum.
    return text.size() < registerPasswordMinimum
               ? authFormPick(chinese, "Password must be at least 6 characters", "密码必须至少包含6个字符")
               : QString();
}

QString AuthFormRules::registerConfirmError(const QString& text, const QString& password, bool chinese)
{
    // Tested before the comparison, since an empty confirmation would equal an empty password and
    // be accepted. The comparison itself is exact, including case and blanks.
    if (text.isEmpty())
        return authFormPick(chinese, "Confirm your password", "请确认您的密码");
    return text != password ? authFormPick(chinese, "Passwords do not match", "两次输入的密码不一致") : QString();
}

QString AuthFormRules::profileNameError(const QString& text, bool chinese)
{
    if (text.isEmpty())
        return authFormPick(chinese, "Name is required", "姓名为必填项");
    return text.size() < profileNameMinimum ? authFormPick(chinese, "Name is too short", "姓名太短") : QString();
}

QString AuthFormRules::profileEmailError(const QString& text, bool chinese)
{
    if (text.isEmpty())
        return authFormPick(chinese, "Email is required", "邮箱为必填项");
    return isProfileEmail(text) ? QString() : authFormPick(chinese, "Invalid email", "无效的邮箱");
}

QString AuthFormRules::currentPasswordError(const QString& text, bool chinese)
{
    return text.isEmpty() ? authFormPick(chinese, "Current password is required", "当前密码为必填项") : QString();
}

QString AuthFormRules::newPasswordError(const QString& text, bool chinese)
{
    if (text.isEmpty())
        return authFormPick(chinese, "New password is required", "新密码为必填项");
    // Length goes before composition: "Ab1!" is told it is too short, "Abcdefg1" that a kind of
    // character is missing, and "Abcdef1!" with its 8 characters passes.
    if (text.size() < profilePasswordMinimum)
        return authFormPick(chinese, "Password is too short", "密码太短");
    if (!meetsPasswordComposition(text))
        return authFormPick(chinese, "Password must contain uppercase, lowercase, number and special character",
                            "密码必须包含大写字母、小写字母、数字和特殊字符");
    return {};
}

QString AuthFormRules::profileConfirmError(const QString& text, const QString& newPassword, bool chinese)
{
    if (text.isEmpty())
        return authFormPick(chinese, "Please confirm password", "请确认密码");
    return text != newPassword ? authFormPick(chinese, "Passwords do not match", "两次输入的密码不匹配") : QString();
}

bool AuthFormRules::isProfileEmail(const QString& text)
{
    // The hyphen stands last in each class: PCRE2 refuses a range that starts at a class escape.
    // \z, not $, which would also take a text ending in a line break.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.-]+@([A-Za-z0-9_-]+\\.)+[A-Za-z0-9_-]{2,4}\\z"));
    return pattern.match(text).hasMatch();
}

bool AuthFormRules::meetsPasswordComposition(const QString& text)
{
    static const QString specials = QStringLiteral("@$!%*?&");
    bool lower = false, upper = false, digit = false, special = false;
    // The ranges are compared by code unit because QChar::isLower() would also take letters such
    // as "é". A character outside the four groups ends the check at once, so "Abcdef1! " with its
    // trailing blank is refused although all four kinds are there.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 'a' && u <= 'z')
            lower = true;
        else if (u >= 'A' && u <= 'Z')
            upper = true;
        else if (u >= '0' && u <= '9')
            digit = true;
        else if (specials.contains(c))
            special = true;
        else
            return false;
    }
    return lower && upper && digit && special;
}
