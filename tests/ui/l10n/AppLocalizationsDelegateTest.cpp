/*
 * Checks how a locale name leads to a set of texts. The delegate is asked whether it supports a
 * locale and then made to load it, and the two answers must agree: a supported one yields its
 * language, any other throws. A second test compares some English and Chinese texts and the list
 * of languages.
 */
#include "ui/l10n/AppLocalizations.h"
#include "ui/l10n/AppLocalizationsDelegate.h"
#include "support/TestRegistry.h"

#include <QTest>
#include <stdexcept>

// The localisation of a locale.
class AppLocalizationsDelegateTest : public QObject
{
    Q_OBJECT

private slots:
    void supportedLocales_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("loaded"); // empty: not supported
        QTest::newRow("en") << "en" << "en";
        QTest::newRow("zh") << "zh" << "zh";
        // Only the language part counts. Script and region are dropped, with either an underscore
        // or a hyphen as the separator.
        QTest::newRow("zh with region") << "zh_CN" << "zh";
        QTest::newRow("en with script and region") << "en-Latn-US" << "en";
        QTest::newRow("fr") << "fr" << QString();
        QTest::newRow("empty") << "" << QString();
    }

    void supportedLocales()
    {
        QFETCH(QString, locale);
        QFETCH(QString, loaded);
        const AppLocalizationsDelegate delegate;
        QCOMPARE(delegate.isSupported(locale), !loaded.isEmpty());
        if (loaded.isEmpty()) {
            try {
                delegate.load(locale);
                QFAIL("an unsupported locale loaded");
            } catch (const std::invalid_argument& error) {
                // The message must quote the rejected locale as it was given, so an empty one
                // appears as a pair of quotes with nothing between them.
                QVERIFY(QString::fromUtf8(error.what()).contains("unsupported locale \"" + locale + "\""));
            }
        } else {
            QCOMPARE(delegate.load(locale)->localeName(), loaded);
        }
        // A delegate compared with itself has nothing new to offer, so no reload is asked for.
        QVERIFY(!delegate.shouldReload(delegate));
    }

    void theNamedTexts()
    {
        const auto english = lookupAppLocalizations("en");
        const auto chinese = lookupAppLocalizations("zh");
        QCOMPARE(english->routingModeGlobal(), QString("Global Mode"));
        QCOMPARE(english->routingModeSmart(), QString("Smart Mode"));
        QCOMPARE(english->settingsResetWarningsError(), QString("Error resetting warnings"));
        QCOMPARE(chinese->routingModeGlobal(), QString("全局模式"));
        QCOMPARE(chinese->routingModeSmart(), QString("智能模式"));
        QCOMPARE(chinese->settingsResetWarningsError(), QString("重置警告时出错"));
        // The order is part of the check, as string lists are equal only when their items match in
        // sequence.
        QCOMPARE(AppLocalizationsDelegate::supportedLanguageCodes(), (QStringList{"en", "zh"}));
    }
};

QV_REGISTER_TEST(AppLocalizationsDelegateTest)
#include "AppLocalizationsDelegateTest.moc"
