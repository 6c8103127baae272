/*
 * Presses the language switch twice and follows the locale, the flag and the tooltip from Chinese
 * to English and back. The button works on the shared app state, whose language provider holds the
 * locale; the flag shows the language to come, while the tooltip is in the current one.
 */
#include "providers/LanguageProvider.h"
#include "support/TestRegistry.h"
#include "ui/shell/LanguageSwitchController.h"
#include "ui/ShellFixture.h"

#include <QSignalSpy>
#include <QTest>

// The one-press language switch: the flag of the language a press switches to.
class LanguageSwitchControllerTest : public QObject
{
    Q_OBJECT

    ShellFixture _shell;

private slots:
    void initTestCase() { _shell.install(); }

    void aPressSwitchesTheLanguageAndTwoBringItBack()
    {
        auto state = _shell.state();
        // A fixed start: the first press must lead to English whatever locale was in force before.
        runTask(state->languageProvider()->setLocale("zh"));
        LanguageSwitchController button;
        button.setAppState(state.get());
        QCOMPARE(button.flag(), QString("🇺🇸"));
        QCOMPARE(button.tooltip(), QString("切换语言"));

        QSignalSpy changed(&button, &LanguageSwitchController::changed);
        button.toggle();
        // The locale may change only after toggle() has returned, so it is polled; the flag and
        // tooltip are read once it has.
        QTRY_COMPARE(state->languageProvider()->locale(), QString("en"));
        QVERIFY(changed.count() >= 1);
        QCOMPARE(button.flag(), QString("🇨🇳"));
        QCOMPARE(button.tooltip(), QString("Switch Language"));

        button.toggle();
        QTRY_COMPARE(state->languageProvider()->locale(), QString("zh"));
        QCOMPARE(button.flag(), QString("🇺🇸"));
    }
};

QV_REGISTER_TEST(LanguageSwitchControllerTest)
#include "LanguageSwitchControllerTest.moc"
