#pragma once

#include <QObject>
#include <QString>

// The checks of the account forms, run on submit: each answers the message shown under its
// field, or an empty text when the field is accepted. The views reach them through the one
// instance QML holds (AuthForms); `chinese` picks the message's language.
class AuthFormRules : public QObject
{
    Q_OBJECT
public:
    static constexpr int registerPasswordMinimum = 6;
    static constexpr int profileNameMinimum = 2;
    static constexpr int profilePasswordMinimum = 8;

    using QObject::QObject;

    // Sign-in: any text counts as filled, blanks too; the address is not checked further.
    Q_INVOKABLE static QString loginEmailError(const QString& text, bool chinese);
    Q_INVOKABLE static QString loginPasswordError(const QString& text, bool chinese);
    // Password reset request: not empty and holding "@".
    Q_INVOKABLE static QString resetEmailError(const QString& text, bool chinese);

    // Registration.
    Q_INVOKABLE static QString registerNameError(const QString& text, bool chinese);
    // Not empty and holding both "@" and "." in any order.
    Q_INVOKABLE static QString registerEmailError(const QString& text, bool chinese);
    Q_INVOKABLE static QString registerPasswordError(const QString& text, bool chinese);
    Q_INVOKABLE static QString registerConfirmError(const QString& text, const QString& password, bool chinese);

    // Profile: lengths count the text as typed, untrimmed.
    Q_INVOKABLE static QString profileNameError(const QString& text, bool chinese);
    Q_INVOKABLE static QString profileEmailError(const QString& text, bool chinese);
    Q_INVOKABLE static QString currentPasswordError(const QString& text, bool chinese);
    Q_INVOKABLE static QString newPasswordError(const QString& text, bool chinese);
    Q_INVOKABLE static QString profileConfirmError(const QString& text, const QString& newPassword, bool chinese);

    // A whole address of ASCII letters, digits, "_", "-" and "." before the "@", dotted
    // labels after it and a last label of 2 to 4 characters.
    static bool isProfileEmail(const QString& text);
    // A lower-case and an upper-case ASCII letter, a digit and one of "@$!%*?&", nothing else.
    static bool meetsPasswordComposition(const QString& text);
};
