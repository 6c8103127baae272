/*
 * Drives the sign-in, registration and account screens through their QML objects: it finds fields
 * by object name, sets their text, invokes the submit by name and reads back the messages, items
 * and routes that result. The tests share one QmlViewFixture, whose window, locale and providers
 * outlive a single test, so init() and cleanup() clear the notice, the recorded warnings and the
 * session between rows. Tests set the backend's answer for a path before the step that requests
 * it. Field errors are compared as soon as the submit call returns, while outcomes that pass
 * through the event loop are polled with the QTRY macros.
 */
#include "models/User.h"
#include "providers/LanguageProvider.h"
#include "providers/servers/ServerProvider.h"
#include "support/ConsoleCapture.h"
#include "support/LoopWaits.h"
#include "support/TestCoro.h"
#include "support/TestRegistry.h"
#include "support/backend/SandboxBackend.h"
#include "ui/QmlViewFixture.h"

#include <QQuickItem>
#include <QTemporaryDir>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

// The sign-in and registration forms as drawn: a submit checks every field, each failing
// field shows its own message under itself, and the consent is asked only of a form whose
// fields passed; a refusal's notice stays behind on a sign-in, and a reset dialog closes only
// by its own request.
class AccountScreensViewTest : public QObject
{
    Q_OBJECT

    QmlViewFixture _views;

    // Looked up anew at each call rather than kept. It is null without a window or without such an
    // object, which init() allows for; tests that read its properties need it to be there.
    QObject* snackBar() { return _views.window() ? _views.window()->findChild<QObject*>("snackBar") : nullptr; }
    FakeBackend& backend() { return *_views.shell.auth.backend; }

    // A field that is not found gives a text no form would show, so a renamed object fails the
    // comparison instead of passing as a field with an empty error.
    static QString errorOf(QObject* screen, const char* field)
    {
        QObject* item = screen->findChild<QObject*>(field);
        return item ? item->property("errorText").toString() : QStringLiteral("<no field>");
    }

    // Writes the text property directly, with no key events or focus. A missing field is skipped
    // without a word, so a test notices it through errorOf() or through the outcome of the submit.
    static void fill(QObject* screen, const char* field, const QString& text)
    {
        if (QObject* item = screen->findChild<QObject*>(field))
            item->setProperty("text", text);
    }

    // The registration screen in the language, with its card and the card's scroll cue;
    // screen is null, with error, when the view did not load.
    struct RegistrationCard
    {
        // Owns the object tree. The pointers below lead into that tree and do not own anything, so
        // they must not be used once the screen is reset or the struct has gone out of scope.
        std::unique_ptr<QObject> screen;
        QString error;
        QQuickItem* page = nullptr;
        QQuickItem* card = nullptr;
        QObject* cue = nullptr;
    };
    // Leaves the language set when it returns; a caller that asks for another one than English has
    // to put it back itself.
    RegistrationCard openRegistration(const QString& language)
    {
        // The locale is in place before the screen is created, so its first layout already has
        // that language's texts.
        runTask(_views.state->languageProvider()->setLocale(language));
        RegistrationCard registration;
        registration.screen = _views.create(":/quorvia/signin/RegisterScreen.qml", {}, &registration.error);
        if (!registration.screen)
            return registration;
        registration.page = qobject_cast<QQuickItem*>(registration.screen.get());
        registration.card = registration.screen->findChild<QQuickItem*>("authCard");
        registration.cue = registration.screen->findChild<QObject*>("authCardScrollIndicator");
        // A screen without one of its three parts counts as not loaded. Resetting it lets callers
        // test the screen alone, and it leaves the raw pointers unusable, so that test has to come
        // first.
        if (!registration.page || !registration.card || !registration.cue) {
            registration.error = QStringLiteral("the screen has no page, card or scroll cue");
            registration.screen.reset();
        }
        return registration;
    }

private slots:
    void initTestCase()
    {
        // The fixture is installed before its state is used; the locale then starts in English,
        // the language in which most expected texts here are written.
        _views.install();
        runTask(_views.state->languageProvider()->setLocale("en"));
    }
    void cleanupTestCase() { _views.tearDown(); }
    // Qt Test runs this after each data row as well as after each plain test, and also after a
    // failed check, so a session opened by one row does not reach the next.
    void cleanup()
    {
        runTask(_views.state->authProvider()->logout());
        _views.shell.auth.reset();
    }

    void init()
    {
        // The warnings are gathered in one static list. Emptied here, the isEmpty() check at the
        // end of a test speaks of that test's own screens.
        QmlViewFixture::warnings().clear();
        // The message text would otherwise outlast the test that raised it, and the consent test
        // compares it with an empty string.
        if (QObject* bar = snackBar())
            bar->setProperty("message", QString());
    }

    void theSignInFormShowsEachMessageUnderItsField_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("emailError");
        QTest::addColumn<QString>("passwordError");
        QTest::newRow("both empty") << "" << "" << "Enter your email address" << "Enter your password";
        // Three blanks count as a filled address, so the password's message stands alone. This
        // also shows that one field's error does not bring up the other's.
        QTest::newRow("password empty") << "   " << "" << "" << "Enter your password";
    }

    void theSignInFormShowsEachMessageUnderItsField()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, emailError);
        QFETCH(QString, passwordError);
        QString error;
        std::unique_ptr<QObject> screen = _views.create(":/quorvia/signin/LoginScreen.qml", {}, &error);
        QVERIFY2(screen, qPrintable(error));
        fill(screen.get(), "loginEmail", email);
        fill(screen.get(), "loginPassword", password);
        // The screen lives in the test's own thread, so the default connection type calls submit
        // directly, and the errors can be compared without waiting.
        QMetaObject::invokeMethod(screen.get(), "submit");
        QCOMPARE(errorOf(screen.get(), "loginEmail"), emailError);
        QCOMPARE(errorOf(screen.get(), "loginPassword"), passwordError);
        QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n')));
    }

    void theConsentIsAskedOnlyOfAFormWhoseFieldsPassed_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("emailError");
        QTest::addColumn<QString>("notice");
        // The address has an @ but no dot, which registration refuses. The consent is missing in
        // this row too, yet the expected notice is empty: the field's failure comes first.
        QTest::newRow("a field fails") << "ann@example" << "Please enter a valid email address" << "";
        QTest::newRow("every field passes") << "ann@example.com" << ""
                                            << "Please agree to the Terms of Service and Privacy Policy";
    }

    void theConsentIsAskedOnlyOfAFormWhoseFieldsPassed()
    {
        QFETCH(QString, email);
        QFETCH(QString, emailError);
        QFETCH(QString, notice);
        QString error;
        std::unique_ptr<QObject> screen = _views.create(":/quorvia/signin/RegisterScreen.qml", {}, &error);
        QVERIFY2(screen, qPrintable(error));
        // Everything but the address is valid in both rows, and the consent is left unset in both,
        // so the address alone decides between a field error and the consent notice.
        fill(screen.get(), "registerName", "Ann");
        fill(screen.get(), "registerEmail", email);
        fill(screen.get(), "registerPassword", "secret1");
        fill(screen.get(), "registerConfirmPassword", "secret1");
        QMetaObject::invokeMethod(screen.get(), "submit");
        QCOMPARE(errorOf(screen.get(), "registerEmail"), emailError);
        QCOMPARE(errorOf(screen.get(), "registerName"), QString());
        QVERIFY(snackBar());
        // The notice is polled for, since it may reach the bar after submit has returned. In the
        // row with a failing field the text that init() emptied has to be still empty.
        QTRY_COMPARE(snackBar()->property("message").toString(), notice);
    }
    // The confirmation's "do not match" goes as soon as the two passwords match, whichever of
    // them was corrected, on the registration and on the account tab's password change.
    void theMismatchMessageGoesOnceThePasswordsMatch_data()
    {
        QTest::addColumn<bool>("profile");
        QTest::addColumn<bool>("passwordCorrected");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("mismatch");
        QTest::newRow("the confirmation corrected") << false << false << "en" << "Passwords do not match";
        QTest::newRow("the password corrected") << false << true << "en" << "Passwords do not match";
        // The two forms word the mismatch differently in Chinese, which is why the expected text
        // is a column and the profile's Chinese row has its own.
        QTest::newRow("Chinese") << false << false << "zh" << "两次输入的密码不一致";
        QTest::newRow("profile, the confirmation corrected") << true << false << "en" << "Passwords do not match";
        QTest::newRow("profile, the new password corrected") << true << true << "en" << "Passwords do not match";
        QTest::newRow("profile, Chinese") << true << true << "zh" << "两次输入的密码不匹配";
    }

    // Runs one sequence on either form: submit with passwords that differ, correct one of them,
    // part them again, submit again. The message must come with a submit and go with an edit.
    void theMismatchMessageGoesOnceThePasswordsMatch()
    {
        QFETCH(bool, profile);
        QFETCH(bool, passwordCorrected);
        QFETCH(QString, language);
        QFETCH(QString, mismatch);
        // Set before the screen is created, and put back to English at the end, because the
        // provider is shared with the tests that follow.
        runTask(_views.state->languageProvider()->setLocale(language));
        QString error;
        std::unique_ptr<QObject> screen = _views.create(profile ? ":/quorvia/account/ProfileFragment.qml"
                                                                : ":/quorvia/signin/RegisterScreen.qml",
                                                        {}, &error);
        QVERIFY2(screen, qPrintable(error));
        // From here on the steps are the same for both forms; these names and the two passwords
        // carry the whole difference between them.
        const char* password = profile ? "profileNewPassword" : "registerPassword";
        const char* confirmation = profile ? "profileConfirmPassword" : "registerConfirmPassword";
        const char* submit = profile ? "change" : "submit";
        // The account tab asks for at least eight characters with upper case, lower case, a digit
        // and a special one, and "Secret1!" has exactly eight. Registration is content with six.
        // Each value thus passes its own form's password rule, leaving the mismatch as the
        // confirmation's sole fault.
        const QString first = profile ? "Secret1!" : "secret1";
        const QString second = profile ? "Secret2!" : "secret2";
        if (profile) {
            // Puts the account tab into its password change before the fields are filled; the
            // current password is required there as well.
            screen->setProperty("isChangingPassword", true);
            fill(screen.get(), "profileCurrentPassword", "Current1!");
        } else {
            fill(screen.get(), "registerName", "Ann");
            fill(screen.get(), "registerEmail", "ann@example.com");
        }
        fill(screen.get(), password, first);
        fill(screen.get(), confirmation, second);
        QMetaObject::invokeMethod(screen.get(), submit);
        QCOMPARE(errorOf(screen.get(), confirmation), mismatch);
        if (passwordCorrected)
            fill(screen.get(), password, second);
        else
            fill(screen.get(), confirmation, first);
        // No submit lies between the correction and this check, so the edit itself has to clear
        // the message. With the password corrected, both fields hold the second value, otherwise
        // both hold the first.
        QCOMPARE(errorOf(screen.get(), confirmation), QString());
        // Parted again, it shows at the next submit.
        fill(screen.get(), confirmation, profile ? "Secret3!" : "secret3");
        // The third value differs from the first and the second, so the passwords are parted
        // whichever field was corrected, and still nothing shows until the submit below.
        QCOMPARE(errorOf(screen.get(), confirmation), QString());
        QMetaObject::invokeMethod(screen.get(), submit);
        QCOMPARE(errorOf(screen.get(), confirmation), mismatch);
        runTask(_views.state->languageProvider()->setLocale("en"));
        QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n')));
    }

    // The account tab's header cuts a long name short inside its card at the window's
    // narrowest width, as the home tab's greeting does.
    void aLongNameStaysInsideTheProfileHeader_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("49 characters") << 49;
        QTest::newRow("1,000 characters") << 1000;
    }

    // Signs in as a user with a long name, draws the account tab 800 by 600 and compares the
    // name's rectangle with the header's, then checks that the text was really cut.
    void aLongNameStaysInsideTheProfileHeader()
    {
        QFETCH(int, length);
        runTask(_views.state->languageProvider()->setLocale("en"));
        User user = AuthProviderFixture::sampleUser();
        // The repeated piece is 19 characters long. For a length of 49 it is repeated 1 + 49 / 19
        // = 3 times, giving 57 characters, of which left() keeps 49; for 1,000 it is 53 times,
        // 1,007 characters, cut to 1,000. The extra repeat makes up for the division's rounding
        // down.
        user.name = QString("Wolfeschlegelstein ").repeated(1 + length / 19).left(length);
        // The name reaches the tab by the ordinary way, through a login answer, so the answer has
        // to be set before login() runs.
        backend().setAnswer(AuthProviderFixture::loginPath(), FakeBackend::Answer::json(AuthProviderFixture::loginAnswer(user)));
        QVERIFY(runTask(_views.state->authProvider()->login("a+b@x.com", "pw-1")));
        QQuickWindow* window = _views.window();
        QVERIFY(window);
        // The window is shared by the tests of this class, so its size is kept here and given back
        // at the end.
        const QSize before = window->size();
        window->resize(800, 600);
        QString error;
        std::unique_ptr<QObject> tab = _views.create(":/quorvia/account/ProfileFragment.qml", {}, &error);
        QVERIFY2(tab, qPrintable(error));
        auto* page = qobject_cast<QQuickItem*>(tab.get());
        // The tab is sized by hand to the same 800 by 600 as the window, so that its layout works
        // with the narrow width.
        page->setSize(QSizeF(800, 600));
        auto* header = tab->findChild<QQuickItem*>("profileHeader");
        auto* name = tab->findChild<QQuickItem*>("profileName");
        QVERIFY(header && name);
        // Waits for the signed-in user's name to be bound; measured earlier, a short or empty text
        // would fit the header and prove nothing.
        QTRY_COMPARE(name->property("text").toString(), user.name);
        // The name and the header have different local coordinates. Mapped to the scene, their
        // rectangles can be compared directly, however deeply the name is nested.
        const auto sceneRect = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        QTRY_VERIFY2(sceneRect(header).contains(sceneRect(name)),
                     qPrintable(QString("name %1 px wide in a header of %2 px").arg(name->width()).arg(header->width())));
        // The item's own rectangle can lie inside the header while its text paints past it, so the
        // painted width is checked too, with half a pixel left for rounding. The truncated flag
        // then shows that the text was elided and did not merely happen to fit.
        QVERIFY(name->property("contentWidth").toReal() <= name->width() + 0.5);
        QVERIFY(name->property("truncated").toBool());
        window->resize(before);
        QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n')));
    }

    // The card scrolls only where its content does not fit: at every window height, whether the
    // form shows its messages or they have gone again, the scroll cue shows exactly when the
    // card is held below its content's height.
    void theRegistrationCardScrollsOnlyWhereItsContentDoesNotFit_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "en";
        QTest::newRow("Chinese") << "zh";
    }

    // Sweeps the window heights three times, with the form untouched, with its messages showing
    // and with them gone again, and gathers what it finds so that one failure lists all the
    // heights concerned.
    void theRegistrationCardScrollsOnlyWhereItsContentDoesNotFit()
    {
        QFETCH(QString, language);
        RegistrationCard registration = openRegistration(language);
        QVERIFY2(registration.screen, qPrintable(registration.error));
        const std::unique_ptr<QObject>& screen = registration.screen;
        QQuickItem* page = registration.page;
        QQuickItem* card = registration.card;
        QObject* cue = registration.cue;
        // Collected instead of verified on the spot: a QVERIFY inside the lambda would return from
        // the lambda alone, and the test would go on.
        QStringList stray;
        const auto sweep = [&](const QString& form) {
            // Goes from 560 to 1,000 px in steps of 8, both ends included, which makes 56 heights
            // for each state of the form.
            for (int height = 560; height <= 1000; height += 8) {
                page->setSize(QSizeF(1200, height));
                // The spy exists before the update is requested, so the frame cannot slip by
                // unseen. Waiting for a swapped frame lets the new height pass through layout
                // before the card is measured.
                QSignalSpy drawn(page->window(), &QQuickWindow::frameSwapped);
                page->window()->requestUpdate();
                if (!drawn.wait(2000))
                    stray << QString("%1 px %2: not drawn").arg(height).arg(form);
                // Held: as tall as the window lets it be, so its content may not fit; a card
                // whose content just fits is left out.
                const qreal room = height - 2 * card->property("margin").toReal();
                if (qAbs(card->height() - room) < 1)
                    continue;
                const bool held = card->height() >= room;
                if (cue->property("active").toBool() != held)
                    stray << QString("%1 px %2: %3").arg(height).arg(form, held ? "no cue" : "stray cue");
            }
        };
        sweep("empty");
        QMetaObject::invokeMethod(screen.get(), "submit");
        // Makes sure the messages are really there; without them the second sweep would only
        // repeat the first.
        QVERIFY(!errorOf(screen.get(), "registerName").isEmpty());
        sweep("with its messages");
        // Valid values clear the messages without another submit, so the last sweep sees the card
        // after it has had to shrink back.
        fill(screen.get(), "registerName", "Ann");
        fill(screen.get(), "registerEmail", "ann@example.com");
        fill(screen.get(), "registerPassword", "secret1");
        fill(screen.get(), "registerConfirmPassword", "secret1");
        QCOMPARE(errorOf(screen.get(), "registerName"), QString());
        sweep("filled in, its messages gone");
        // Comes before the final check, so that even a failing Chinese row leaves English behind
        // for the next test.
        runTask(_views.state->languageProvider()->setLocale("en"));
        QVERIFY2(stray.isEmpty(), qPrintable(stray.join(", ")));
    }

    // While the window has room, the card grows with the form's messages rather than scroll:
    // at 1200 by 800 one or two messages still fit, and the card stays inside the window.
    void theRegistrationCardGrowsBeforeItScrolls_data()
    {
        QTest::addColumn<QStringList>("failing");
        // The columns name the fields to leave empty; each empty field brings one message, so the
        // list's length is the number of messages.
        QTest::newRow("one message") << QStringList{"registerConfirmPassword"};
        QTest::newRow("two messages") << QStringList{"registerName", "registerConfirmPassword"};
    }

    // Fixes the page at 1200 by 800, submits with the named fields empty, and checks that the card
    // still lies within the page with no scroll cue.
    void theRegistrationCardGrowsBeforeItScrolls()
    {
        QFETCH(QStringList, failing);
        RegistrationCard registration = openRegistration("en");
        QVERIFY2(registration.screen, qPrintable(registration.error));
        const std::unique_ptr<QObject>& screen = registration.screen;
        QQuickItem* page = registration.page;
        QQuickItem* card = registration.card;
        QObject* cue = registration.cue;
        page->setSize(QSizeF(1200, 800));
        const QMap<QString, QString> filled{{"registerName", "Ann"},
                                            {"registerEmail", "ann@example.com"},
                                            {"registerPassword", "secret1"},
                                            {"registerConfirmPassword", "secret1"}};
        // The map runs in key order, so the confirmation is filled before the password. That does
        // no harm, since the submit comes after all four are set. The temporary behind
        // qPrintable() lives until the end of the fill() call.
        for (auto field = filled.begin(); field != filled.end(); ++field)
            fill(screen.get(), qPrintable(field.key()), failing.contains(field.key()) ? QString() : field.value());
        QMetaObject::invokeMethod(screen.get(), "submit");
        for (const QString& field : failing)
            QVERIFY(!errorOf(screen.get(), qPrintable(field)).isEmpty());
        // The entry's slide over, the card rests where the window leaves it.
        QTRY_COMPARE(screen->findChild<QObject*>("authCard")->property("opacity").toReal(), 1.0);
        // With the check below, this holds the card between the page's top and bottom edges, 0 and
        // 800, allowing half a pixel for rounding at the bottom. The height is polled because the
        // layout may still be settling.
        QTRY_VERIFY(card->y() + card->height() <= page->height() + 0.5);
        QVERIFY(card->y() >= 0);
        // An active cue would mean that the card scrolls, although growing was still possible at
        // this height.
        QVERIFY2(!cue->property("active").toBool(), qPrintable(QString("card %1 px high").arg(card->height())));
        QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n')));
    }

    // A new account registered through the window against the sandbox's backend is greeted
    // by the name typed, not by its address.
    void aRegistrationThroughTheSandboxGreetsTheTypedName()
    {
        runTask(_views.state->languageProvider()->setLocale("en"));
        // Holds the sandbox's work folder. It is declared ahead of the options that name its path,
        // and the folder is removed when the test returns.
        QTemporaryDir work;
        SandboxBackend::Options options;
        options.workFolder = work.path();
        SandboxBackend::seed(backend(), options);
        QQuickWindow* window = _views.window();
        QVERIFY(window);
        auto* navigator = window->findChild<QObject*>("navigator");
        // Registration is pushed on top of the sign-in screen, as a route of the real navigator,
        // so that a successful submit can lead on to the main screen. A screen made by the
        // fixture's create() would be checked on its own.
        QMetaObject::invokeMethod(window, "replaceWith", Q_ARG(QVariant, QVariant("LoginScreen")));
        QMetaObject::invokeMethod(window, "pushView", Q_ARG(QVariant, QVariant("signin/RegisterScreen.qml")));
        QObject* registration = nullptr;
        // The assignment is part of the polled condition: until the push is done the current item
        // may still be the sign-in screen, and each try reads it anew.
        QTRY_VERIFY((registration = navigator->property("currentItem").value<QObject*>()) != nullptr
                    && registration->objectName() == "RegisterScreen");
        // Typed with blanks around it, while the greeting expected below is "Hello Ann Lee", so
        // the blanks have to be dropped somewhere on the way.
        fill(registration, "registerName", "  Ann Lee ");
        fill(registration, "registerEmail", "ann.lee@example.com");
        fill(registration, "registerPassword", "secret1");
        fill(registration, "registerConfirmPassword", "secret1");
        // Without the consent the submit would stop at the notice, even with every field valid.
        registration->setProperty("agreeToTerms", true);
        QMetaObject::invokeMethod(registration, "submit");
        QTRY_COMPARE_WITH_TIMEOUT(navigator->property("currentItem").value<QObject*>()->objectName(), QString("MainScreen"), 5000);
        QObject* greeting = nullptr;
        // The greeting may appear later than the main screen, and its text later than the
        // greeting, so the two are waited for one after the other.
        QTRY_VERIFY_WITH_TIMEOUT((greeting = window->findChild<QObject*>("welcomeGreeting")) != nullptr, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(greeting->property("text").toString(), QString("Hello Ann Lee"), 5000);
        QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n')));
    }

    // Signs in twice from the same screen, first refused and then accepted, and checks that the
    // refusal's notice has closed by the time the main screen is current.
    void aRefusalsNoticeDoesNotFollowASignInIntoTheMainScreen()
    {
        QQuickWindow* window = _views.window();
        QVERIFY(window);
        auto* navigator = window->findChild<QObject*>("navigator");
        QMetaObject::invokeMethod(window, "replaceWith", Q_ARG(QVariant, QVariant("LoginScreen")));
        QObject* login = nullptr;
        QTRY_VERIFY((login = navigator->property("currentItem").value<QObject*>()) != nullptr
                    && login->objectName() == "LoginScreen");
        // A 401 with a message of its own; the bar is expected to show exactly that text.
        backend().setAnswer(AuthProviderFixture::loginPath(),
                            FakeBackend::Answer::json({{"success", false}, {"message", "Invalid email or password"}}, 401));
        fill(login, "loginEmail", "a+b@x.com");
        fill(login, "loginPassword", "wrong");
        QMetaObject::invokeMethod(login, "submit");
        QTRY_VERIFY(snackBar()->property("opened").toBool());
        QCOMPARE(snackBar()->property("message").toString(), QString("Invalid email or password"));

        // Replaces the refusal on the same path, so the second submit succeeds. The address is
        // still in the form, and only the password is typed again.
        backend().setAnswer(AuthProviderFixture::loginPath(), FakeBackend::Answer::json(AuthProviderFixture::loginAnswer()));
        fill(login, "loginPassword", "right");
        QMetaObject::invokeMethod(login, "submit");
        QTRY_COMPARE(navigator->property("currentItem").value<QObject*>()->objectName(), QString("MainScreen"));
        // At once, not when its time runs out.
        QVERIFY(!snackBar()->property("opened").toBool());
        QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n')));
    }

    // Submit, Cancel while the request runs, open the dialog again and type: the first
    // request's answer leaves the new dialog open with its address, and says nothing over it.
    void aLateResetAnswerLeavesTheReopenedDialogOpen()
    {
        QString error;
        std::unique_ptr<QObject> screen = _views.create(":/quorvia/signin/LoginScreen.qml", {}, &error);
        QVERIFY2(screen, qPrintable(error));
        const QString resetPath = FakeBackend::admin("/user_api/forgot-password");
        // The 300 ms leave time to close the dialog and open it again while the request is still
        // on its way.
        backend().setAnswer(resetPath, FakeBackend::Answer::json({{"success", true}}).after(300ms));
        auto* dialog = screen->findChild<QObject*>("forgotPasswordDialog");
        QVERIFY(dialog);
        QMetaObject::invokeMethod(dialog, "open");
        QTRY_VERIFY(dialog->property("opened").toBool());
        fill(screen.get(), "resetEmail", "ann@example.com");
        QMetaObject::invokeMethod(screen.get(), "submitReset");
        // The request has to have reached the backend before the dialog is closed, otherwise there
        // would be no late answer to test.
        QTRY_COMPARE(backend().requestsTo(resetPath).size(), 1);
        AuthProvider* auth = _views.state->authProvider();
        QVERIFY(auth->isLoading()); // until the answer is in

        QMetaObject::invokeMethod(dialog, "close");
        // Waits until the dialog has fully gone, so that the open below starts a new showing and
        // not a reversal of a closing still under way.
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QMetaObject::invokeMethod(dialog, "open");
        QTRY_VERIFY(dialog->property("opened").toBool());
        fill(screen.get(), "resetEmail", "bob@example.com");

        // Marks the first request's end, the moment from which its answer could wrongly close the
        // dialog or empty its field.
        QTRY_VERIFY(!auth->isLoading());
        // What the answer sets off may still be queued when loading ends. The second round gives
        // events posted during the first their turn as well, so the checks below do not pass
        // merely by being early.
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY(LoopWaits::postedEventsDelivered());
        QVERIFY(dialog->property("opened").toBool());
        QCOMPARE(screen->findChild<QObject*>("resetEmail")->property("text").toString(), QString("bob@example.com"));
        // Nothing of the first request's answer shows, neither its success nor its failure (a
        // notice of an earlier test's screen, whose background reads outlast it, may).
        const QString shown = snackBar()->property("visible").toBool() ? snackBar()->property("message").toString() : QString();
        // The bar keeps its message text after it has closed, so the text is looked at only while
        // the bar is visible.
        QVERIFY2(!shown.contains("reset link"), qPrintable(shown));
        QMetaObject::invokeMethod(dialog, "close");
        QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n')));
    }

    // Signed out on the fallback server, a sign-in through the form whose server list answers
    // late (300 ms: short of the fixture's request time-out, so that no fetch moves on to the
    // next service domain) fetches the list once, whatever the sign-in and the main screen
    // notify while it is on the way; ten times over.
    void aSignInFetchesTheServerListOnce()
    {
        // Fetches are counted by the line they log, so the capture has to be in place before the
        // first sign-in.
        ConsoleCapture console(false);
        QQuickWindow* window = _views.window();
        QVERIFY(window);
        auto* navigator = window->findChild<QObject*>("navigator");
        ServerProvider* servers = _views.state->serverProvider();
        const QString serversPath = FakeBackend::admin("/api/servers");
        Json list = Json::array();
        // Four servers against the fallback's one: the size of the provider's list tells which of
        // the two is in use.
        for (const char* id : {"1", "2", "3", "4"})
            list.push_back(Json{{"id", id}, {"name", std::string("Node ") + id}, {"country", "Japan"}, {"host", "198.51.100.1"}});
        // Each sign-in its own session, as the backend gives them: a premium account whose plan
        // the catalogue names, which arrives while the list is on the way and notifies again.
        User premium = AuthProviderFixture::sampleUser();
        premium.userGroup = "premium";
        premium.subscriptionPlan = "Free";
        // Each call builds a fresh answer from the premium account and puts in the token it is
        // given, so no two sign-ins of the loop share a session.
        const auto signInAnswer = [premium](const QString& token) {
            Json answer = AuthProviderFixture::loginAnswer(premium);
            answer["data"]["token"] = token.toStdString();
            return FakeBackend::Answer::json(answer);
        };
        AuthProvider* auth = _views.state->authProvider();
        for (int run = 1; run <= 10; ++run) {
            // Back on the fallback server (the list could not be had), then signed out.
            backend().setAnswer(serversPath, FakeBackend::Answer::json(Json{{"message", "unavailable"}}, 500));
            // True in the first run, as cleanup() signed the earlier test out; later runs come
            // here still signed in from the run before and skip this login.
            if (!auth->isAuthenticated()) {
                backend().setAnswer(AuthProviderFixture::loginPath(), signInAnswer(QStringLiteral("tok-before-%1").arg(run)));
                QVERIFY(runTask(auth->login("a+b@x.com", "right")));
            }
            runTask(servers->refreshServers(true));
            // One entry means that the refused refresh has led to the fallback server. The
            // sign-out after it must leave that unchanged, which is checked again before the form
            // is opened.
            QTRY_COMPARE(servers->servers().size(), 1);
            runTask(auth->logout());
            QTRY_COMPARE(servers->servers().size(), 1);
            backend().setAnswer(AuthProviderFixture::loginPath(), signInAnswer(QStringLiteral("tok-run-%1").arg(run)));
            QMetaObject::invokeMethod(window, "replaceWith", Q_ARG(QVariant, QVariant("LoginScreen")));
            QObject* login = nullptr;
            QTRY_VERIFY((login = navigator->property("currentItem").value<QObject*>()) != nullptr
                        && login->objectName() == "LoginScreen");
            // Set after the refresh and the sign-out have settled on the fallback, so that neither
            // of them can take the full list early.
            backend().setAnswer(serversPath, FakeBackend::Answer::json(Json{{"success", true}, {"data", list}}).after(300ms));
            backend().setAnswer(AuthProviderFixture::plansPath(),
                                FakeBackend::Answer::json(Json{{"success", true}, {"data", Json::array({Json{{"id", 2}, {"type", "premium"}}})}})
                                    .after(100ms));
            // Taken just before the submit, so the refresh made above to reach the fallback is not
            // counted.
            const qsizetype before = console.lines().size();
            fill(login, "loginEmail", "a+b@x.com");
            fill(login, "loginPassword", "right");
            QMetaObject::invokeMethod(login, "submit");
            QTRY_COMPARE(navigator->property("currentItem").value<QObject*>()->objectName(), QString("MainScreen"));
            // The fetch is complete once the four servers are in; the posted events are then
            // delivered, so that a second fetch set off by the list's arrival still gets to log
            // its line before the count.
            QTRY_COMPARE_WITH_TIMEOUT(servers->servers().size(), 4, 5000);
            QVERIFY(LoopWaits::postedEventsDelivered());
            const qsizetype fetches = console.lines().mid(before).filter("Fetching servers from API").size();
            QVERIFY2(fetches == 1, qPrintable(QString("run %1: %2 fetches").arg(run).arg(fetches)));
        }
        QVERIFY2(QmlViewFixture::warnings().isEmpty(), qPrintable(QmlViewFixture::warnings().join('\n')));
    }

    // Follows the route changes by themselves: the controllers' requests are invoked by name, so
    // no form is filled and no answer from the backend is needed.
    void aSignInReplacesTheRouteAndASignOutLeavesTheSignInScreenAlone()
    {
        QQuickWindow* window = _views.window();
        QVERIFY(window);
        auto* navigator = window->findChild<QObject*>("navigator");
        QVERIFY(navigator);
        QMetaObject::invokeMethod(window, "replaceWith", Q_ARG(QVariant, QVariant("LoginScreen")));
        QObject* signIn = nullptr;
        QTRY_VERIFY((signIn = window->findChild<QObject*>("signInController")) != nullptr);
        QMetaObject::invokeMethod(signIn, "mainScreenRequested");
        QTRY_COMPARE(navigator->property("currentItem").value<QObject*>()->objectName(), QString("MainScreen"));
        // A depth of one shows that the main screen took the sign-in screen's place; had it been
        // pushed, going back would lead to the sign-in form.
        QCOMPARE(navigator->property("depth").toInt(), 1);

        // The profile tab's sign-out, from a stack of more than one route.
        QMetaObject::invokeMethod(window, "pushView", Q_ARG(QVariant, QVariant("account/ProfileFragment.qml")));
        // The second route is awaited first, as the sign-out is to be tried from a deeper stack,
        // where replacing just the top would leave the main screen beneath.
        QTRY_COMPARE(navigator->property("depth").toInt(), 2);
        QObject* profile = nullptr;
        QTRY_VERIFY((profile = window->findChild<QObject*>("profileController")) != nullptr);
        QMetaObject::invokeMethod(profile, "signInRequested");
        QTRY_COMPARE(navigator->property("currentItem").value<QObject*>()->objectName(), QString("LoginScreen"));
        // Both routes are gone, the profile and the main screen under it, and the sign-in screen
        // is alone on the stack.
        QCOMPARE(navigator->property("depth").toInt(), 1);
    }
};

QV_REGISTER_TEST(AccountScreensViewTest)
#include "AccountScreensViewTest.moc"
