/*
 * Exercises PasswordPair against two small fake fields, using the real AuthFormRules check for the
 * confirmation. Each data row fills both fields, attaches them to the pair, validates the
 * confirmation if the form counts as submitted, then replays edits and compares the message left
 * on the confirmation. The edits reach the pair through textChanged, and its reaction shows in
 * errorText or in how often the check ran. A second test counts checks to tell which of two
 * password fields is being listened to.
 */
#include "support/TestRegistry.h"
#include "ui/signin/AuthFormRules.h"
#include "ui/signin/PasswordPair.h"

#include <QTest>
#include <functional>

namespace {

// A form field as the pair sees one: a text that notifies, the message it shows and its check.
class PasswordPairField : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString errorText MEMBER errorText)
    Q_PROPERTY(bool hasError READ hasError)
public:
    // May be left empty; validate() then passes whatever the text is. The password fields in these
    // tests rely on that.
    std::function<QString(const QString&)> check;
    QString errorText;

    QString text() const { return _text; }
    void setText(const QString& text)
    {
        // Setting an equal text emits nothing, so an edit in a data row has to change the text to
        // count as one.
        if (text == _text)
            return;
        _text = text;
        emit textChanged();
    }
    bool hasError() const { return !errorText.isEmpty(); }

    Q_INVOKABLE QVariant validate()
    {
        // The message is replaced on each call, so a check that now passes clears an older
        // message. That is how a corrected pair ends with an empty errorText.
        errorText = check ? check(_text) : QString();
        return errorText.isEmpty();
    }

signals:
    void textChanged();

private:
    QString _text;
};

} // namespace

// The password and its confirmation: a message the confirmation shows is checked again on
// each edit of either field, and none comes before the form was submitted.
class PasswordPairTest : public QObject
{
    Q_OBJECT

private slots:
    void theConfirmationsMessageFollowsBothFields_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<bool>("submitted");
        // Each edit is "password:<text>" or "confirmation:<text>".
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<QString>("shown");
        const QString mismatch = "Passwords do not match";
        QTest::newRow("the password corrected") << "Secret1!" << "Secret2!" << true << QStringList{"password:Secret2!"} << "";
        QTest::newRow("the confirmation corrected")
            << "Secret1!" << "Secret2!" << true << QStringList{"confirmation:Secret1!"} << "";
        QTest::newRow("the password still differs")
            << "Secret1!" << "Secret2!" << true << QStringList{"password:Secret3!"} << mismatch;
        // Submitting leaves the mismatch message. The edit to Secret2! matches, so the recheck
        // clears it. Secret4! then differs again, but no message is showing any more, so nothing
        // is checked and the expected text is empty.
        QTest::newRow("matched, then parted again: the next submit tells")
            << "Secret1!" << "Secret2!" << true << QStringList{"password:Secret2!", "password:Secret4!"} << "";
        // The confirmation stays empty, so the recheck after the password edit gives the same
        // message again and not the mismatch one.
        QTest::newRow("the empty confirmation's own message stays")
            << "Secret1!" << "" << true << QStringList{"password:Secret2!"} << "Please confirm password";
        // The edit parts two equal texts, but without a submit there is no message to check again.
        QTest::newRow("not submitted: no message") << "Secret1!" << "Secret1!" << false << QStringList{"password:Secret2!"} << "";
    }

    void theConfirmationsMessageFollowsBothFields()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(bool, submitted);
        QFETCH(QStringList, edits);
        QFETCH(QString, shown);
        PasswordPairField first;
        PasswordPairField second;
        first.setText(password);
        second.setText(confirmation);
        // Reads the password at the moment of the check, so a recheck after an edit compares with
        // the new text. The captured field is declared before this one and so outlives it.
        second.check = [&first](const QString& text) { return AuthFormRules::profileConfirmError(text, first.text(), false); };
        PasswordPair pair;
        pair.setPasswordField(&first);
        pair.setConfirmationField(&second);
        if (submitted)
            second.validate();
        for (const QString& edit : edits) {
            // Takes everything after the first colon, so a text with a colon of its own would
            // survive whole.
            const QString text = edit.section(':', 1);
            (edit.startsWith("password:") ? first : second).setText(text);
        }
        QCOMPARE(second.errorText, shown);
    }

    // A field put in another's place is watched instead of it.
    void aNewPasswordFieldReplacesTheOld()
    {
        PasswordPairField old;
        PasswordPairField current;
        PasswordPairField confirmation;
        int checks = 0;
        confirmation.check = [&checks](const QString&) {
            ++checks;
            return QStringLiteral("Passwords do not match");
        };
        // Puts a message on the confirmation first; without one, an edit of the password would
        // cause no check and the test would prove nothing.
        confirmation.validate();
        PasswordPair pair;
        pair.setPasswordField(&old);
        pair.setPasswordField(&current);
        pair.setConfirmationField(&confirmation);
        // Drops the check made by validate() above and any made while attaching, so the counts
        // below come from the edits alone.
        checks = 0;
        old.setText("a");
        QCOMPARE(checks, 0);
        current.setText("b");
        QCOMPARE(checks, 1);
    }
};

QV_REGISTER_TEST(PasswordPairTest)
#include "PasswordPairTest.moc"
