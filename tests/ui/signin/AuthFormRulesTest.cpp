/*
 * Checks the account forms' rules as plain functions, without a window: each takes the typed text
 * and a language flag and returns the message, empty when the text is accepted. Both tables carry
 * the function itself as a column, next to the text and the message expected in either language,
 * so a single test body serves every row. Confirmation rules need the password as a further
 * argument, and authFormConfirmAgainst() binds it beforehand to give them the same shape as the
 * others.
 */
#include "support/TestRegistry.h"
#include "ui/signin/AuthFormRules.h"

#include <QTest>
#include <functional>

namespace {
using AuthFormCheck = std::function<QString(const QString& text, bool chinese)>;

// Turns the three-argument confirmation rules into the two-argument form of the table. The
// password is captured by copy, because the check is stored in a row and called long after the
// argument has gone.
AuthFormCheck authFormConfirmAgainst(const QString& password, bool profile)
{
    return [password, profile](const QString& text, bool chinese) {
        return profile ? AuthFormRules::profileConfirmError(text, password, chinese)
                       : AuthFormRules::registerConfirmError(text, password, chinese);
    };
}
} // namespace
// Lets Qt Test store the function type in a column and fetch it again. It stands outside the
// unnamed namespace because the macro specializes a Qt template and has to be used at global
// scope.
Q_DECLARE_METATYPE(AuthFormCheck)

// The account forms' checks: what each field accepts and the message it shows otherwise, in
// both languages.
class AuthFormRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void aFieldShowsItsMessage_data()
    {
        QTest::addColumn<AuthFormCheck>("check");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        // Named with the column's exact type: a row's values must match the type given to
        // addColumn(), and a bare function pointer would be a different one.
        const AuthFormCheck loginEmail = &AuthFormRules::loginEmailError;
        const AuthFormCheck loginPassword = &AuthFormRules::loginPasswordError;
        const AuthFormCheck reset = &AuthFormRules::resetEmailError;
        const AuthFormCheck name = &AuthFormRules::registerNameError;
        const AuthFormCheck email = &AuthFormRules::registerEmailError;
        const AuthFormCheck password = &AuthFormRules::registerPasswordError;
        const QString invalidEmail = "Please enter a valid email address";
        const QString invalidEmailZh = "请输入有效的电子邮箱";

        // Sign-in asks for no more than a filled field: three blanks and "plainname" both pass,
        // and judging them is left to the server's answer.
        QTest::newRow("sign-in: empty address") << loginEmail << "" << "Enter your email address" << "请输入您的电子邮箱";
        QTest::newRow("sign-in: blanks count as filled") << loginEmail << "   " << "" << "";
        QTest::newRow("sign-in: no @ test") << loginEmail << "plainname" << "" << "";
        QTest::newRow("sign-in: empty password") << loginPassword << "" << "Enter your password" << "请输入您的密码";
        QTest::newRow("sign-in: a blank password is filled") << loginPassword << " " << "" << "";
        // The reset wants an @ and no dot, so "a@b" passes. An empty address gets the same message
        // as a malformed one, unlike at sign-in.
        QTest::newRow("reset: empty") << reset << "" << invalidEmail << invalidEmailZh;
        QTest::newRow("reset: without @") << reset << "user.example.com" << invalidEmail << invalidEmailZh;
        QTest::newRow("reset: with @") << reset << "a@b" << "" << "";

        QTest::newRow("register: empty name") << name << "" << "Enter your full name" << "请输入您的全名";
        // Registration wants an @ and a dot but does not look at their order: "a@bcom" fails for
        // lack of a dot, while "a.b@c" passes with its dot before the @.
        QTest::newRow("register: empty address") << email << "" << invalidEmail << invalidEmailZh;
        QTest::newRow("register: @ without dot") << email << "a@bcom" << invalidEmail << invalidEmailZh;
        QTest::newRow("register: dot only before @") << email << "a.b@c" << "" << "";
        // Five and six characters are the two sides of the limit. An empty password has no message
        // of its own here and gets the one about length.
        QTest::newRow("register: password of 5") << password << "12345" << "Password must be at least 6 characters"
                                                 << "密码必须至少包含6个字符";
        QTest::newRow("register: empty password") << password << "" << "Password must be at least 6 characters"
                                                  << "密码必须至少包含6个字符";
        QTest::newRow("register: password of 6") << password << "123456" << "" << "";
        // Emptiness is looked at before equality: against "secret1" an empty confirmation is asked
        // for, not called a mismatch.
        QTest::newRow("register: empty confirmation")
            << authFormConfirmAgainst("secret1", false) << "" << "Confirm your password" << "请确认您的密码";
        QTest::newRow("register: confirmation differs")
            << authFormConfirmAgainst("secret1", false) << "secret2" << "Passwords do not match" << "两次输入的密码不一致";
        // Blanks belong to the password. "secret1" does not confirm "secret1 ", and in the next
        // row " secret1 " confirms itself with both its blanks.
        QTest::newRow("register: confirmation with a blank more")
            << authFormConfirmAgainst("secret1 ", false) << "secret1" << "Passwords do not match" << "两次输入的密码不一致";
        QTest::newRow("register: confirmation as typed") << authFormConfirmAgainst(" secret1 ", false) << " secret1 " << ""
                                                         << "";
    }

    void aFieldShowsItsMessage()
    {
        QFETCH(AuthFormCheck, check);
        QFETCH(QString, text);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        // The same text goes through the check twice, so a rule that accepted it in one language
        // and refused it in the other would fail here.
        QCOMPARE(check(text, false), english);
        QCOMPARE(check(text, true), chinese);
    }

    // Uses the same four column names and types as the table above, which the shared test body
    // depends on.
    void theProfileFormShowsItsMessage_data()
    {
        QTest::addColumn<AuthFormCheck>("check");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        const AuthFormCheck name = &AuthFormRules::profileNameError;
        const AuthFormCheck email = &AuthFormRules::profileEmailError;
        const AuthFormCheck current = &AuthFormRules::currentPasswordError;
        const AuthFormCheck next = &AuthFormRules::newPasswordError;
        const QString composition = "Password must contain uppercase, lowercase, number and special character";
        const QString compositionZh = "密码必须包含大写字母、小写字母、数字和特殊字符";

        QTest::newRow("name: empty") << name << "" << "Name is required" << "姓名为必填项";
        // The length counts blanks: "a" is too short with one character, while "  a" passes with
        // three.
        QTest::newRow("name: one letter") << name << "a" << "Name is too short" << "姓名太短";
        QTest::newRow("name: blanks and a letter") << name << "  a" << "" << "";
        QTest::newRow("email: empty") << email << "" << "Email is required" << "邮箱为必填项";
        QTest::newRow("email: plain") << email << "user.name-1@mail.example.com" << "" << "";
        // The last label is bounded at both ends: "com" passes, but one character and five are
        // refused.
        QTest::newRow("email: last label of 5") << email << "a@b.abcde" << "Invalid email" << "无效的邮箱";
        QTest::newRow("email: last label of 1") << email << "a@b.c" << "Invalid email" << "无效的邮箱";
        QTest::newRow("email: no dotted label") << email << "a@com" << "Invalid email" << "无效的邮箱";
        QTest::newRow("email: plus sign") << email << "a+b@c.com" << "Invalid email" << "无效的邮箱";
        QTest::newRow("email: blank around") << email << " a@b.com" << "Invalid email" << "无效的邮箱";
        // In many regular expressions a closing $ also matches before a final line break, which
        // would let this address through. The row holds the rule to the whole text.
        QTest::newRow("email: line break at the end") << email << "a@b.com\n" << "Invalid email" << "无效的邮箱";
        QTest::newRow("email: letter outside ASCII") << email << "é@b.com" << "Invalid email" << "无效的邮箱";
        QTest::newRow("current: empty") << current << "" << "Current password is required" << "当前密码为必填项";
        QTest::newRow("new: empty") << next << "" << "New password is required" << "新密码为必填项";
        // Seven characters with all four kinds present: length is judged before composition, so
        // the message is the one about length.
        QTest::newRow("new: seven that compose") << next << "Abcde1!" << "Password is too short" << "密码太短";
        QTest::newRow("new: eight without special") << next << "Abcdefg1" << composition << compositionZh;
        QTest::newRow("new: eight with special") << next << "Abcdef1!" << "" << "";
        // Contains the whole set @$!%*?& at once, so dropping one of these characters from the
        // rule would fail this row.
        QTest::newRow("new: every special counts") << next << "Abcdef1@$!%*?&" << "" << "";
        // Having all four kinds is not enough, as no other character may occur: "Abcdef1! " fails
        // by its blank, and "Abcdef1!#" below by its hash.
        QTest::newRow("new: a blank") << next << "Abcdef1! " << composition << compositionZh;
        QTest::newRow("new: hash") << next << "Abcdef1!#" << composition << compositionZh;
        QTest::newRow("new: letter outside A to Z") << next << "Äbcdef1!" << composition << compositionZh;
        // This row and the two after it each have eight characters and lack exactly one kind, so
        // each requirement is tested apart from the rest.
        QTest::newRow("new: no upper case") << next << "abcdef1!" << composition << compositionZh;
        QTest::newRow("new: no lower case") << next << "ABCDEF1!" << composition << compositionZh;
        QTest::newRow("new: no digit") << next << "Abcdefg!" << composition << compositionZh;
        QTest::newRow("confirm: empty") << authFormConfirmAgainst("Abcdef1!", true) << "" << "Please confirm password"
                                        << "请确认密码";
        // The Chinese text differs from registration's for the same fault, so the profile flag
        // given to authFormConfirmAgainst() matters in this row.
        QTest::newRow("confirm: differs") << authFormConfirmAgainst("Abcdef1!", true) << "Abcdef1?"
                                          << "Passwords do not match" << "两次输入的密码不匹配";
        QTest::newRow("confirm: equal") << authFormConfirmAgainst("Abcdef1!", true) << "Abcdef1!" << "" << "";
    }

    // QFETCH reads from the row now running, not from a table tied to the function it stands in,
    // so the body called here works on this test's own rows.
    void theProfileFormShowsItsMessage() { aFieldShowsItsMessage(); }
};

QV_REGISTER_TEST(AuthFormRulesTest)
#include "AuthFormRulesTest.moc"
