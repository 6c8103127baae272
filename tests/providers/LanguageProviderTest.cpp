/*
 * Checks how the language state loads its stored choice, compares a newly given locale with the
 * current one, and stores and announces changes. The load ends in the event loop, so the tests
 * either wait for its single notification themselves or take a state from loaded(), and attach a
 * fresh spy afterwards to count just the later changes. The tests share one preference store,
 * which is cleared before each of them. An opener that yields null plays the part of a store that
 * cannot be opened.
 */
#include "providers/LanguageProvider.h"
#include "storage/PreferenceStore.h"
#include "support/ConsoleCapture.h"
#include "support/TestBounds.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"
#include "support/TestRegistry.h"

#include <QSignalSpy>
#include <QTest>

// The UI language: Chinese first, the stored choice after the load, changes stored.
class LanguageProviderTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestPlatform> _platform;

    static PreferenceStore& prefs() { return PreferenceStore::instance(); }

    // A language state whose load has ended, with its one notification.
    static std::unique_ptr<LanguageProvider> loaded(PreferenceOpener opener = PreferenceOpeners::standard())
    {
        auto language = std::make_unique<LanguageProvider>(std::move(opener));
        // The spy must be attached before the event loop runs again; a notification sent earlier
        // would be missed and the wait would time out.
        QSignalSpy spy(language.get(), &LanguageProvider::changed);
        // This helper returns a value, so it cannot use QVERIFY, which returns without one; a
        // failed load ends the run instead.
        if (!spy.wait(TestBounds::allowMs(2000)) || spy.count() != 1)
            qFatal("the language state did not notify once after its load");
        return language;
    }

private slots:
    void initTestCase() { _platform = TestPlatform::install(); }
    void init() { prefs().clear(); }

    void theFirstStartIsChineseWithTheKeyUnset()
    {
        ConsoleCapture console(false);
        LanguageProvider language;
        // Read before the event loop has run, so this is the value shown while the load is still
        // pending.
        QCOMPARE(language.locale(), QString("zh"));
        QSignalSpy spy(&language, &LanguageProvider::changed);
        QVERIFY(spy.wait(TestBounds::allowMs(2000)));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(language.locale(), QString("zh"));
        // Falling back to Chinese is not a choice, so the load must not write it to the store.
        QVERIFY(!prefs().contains(LanguageProvider::preferenceKey));
        QVERIFY(console.lines().contains("LanguageProvider: Loaded languageCode from prefs: null"));
    }

    void theStoredChoiceIsTakenAsStored_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("English") << "en";
        // The load does not check the code against the supported languages: "fr" is shown as "fr".
        QTest::newRow("unsupported") << "fr";
    }

    void theStoredChoiceIsTakenAsStored()
    {
        QFETCH(QString, stored);
        prefs().setString(LanguageProvider::preferenceKey, stored);
        QCOMPARE(loaded()->locale(), stored);
    }

    void anUnavailableStoreStaysChineseAndStillNotifies()
    {
        auto language = loaded([]() -> QCoro::Task<PreferenceStore*> { co_return nullptr; });
        QCOMPARE(language->locale(), QString("zh"));
    }

    void theSameLanguageAgainStoresNothingAndNotifiesNobody_data()
    {
        QTest::addColumn<QString>("given");
        QTest::newRow("same code") << "zh";
        // Only the language part counts in the comparison, so "zh_CN" is the same as the current
        // "zh".
        QTest::newRow("with a region") << "zh_CN";
    }

    void theSameLanguageAgainStoresNothingAndNotifiesNobody()
    {
        QFETCH(QString, given);
        // The store was cleared in init(), so the state stands at "zh" and both rows name the
        // current language.
        auto language = loaded();
        ConsoleCapture console(false);
        QSignalSpy spy(language.get(), &LanguageProvider::changed);
        runTask(language->setLocale(given));
        QCOMPARE(spy.count(), 0);
        QVERIFY(!prefs().contains(LanguageProvider::preferenceKey));
        QVERIFY(console.lines().contains("LanguageProvider: Same locale, skipping"));
    }

    void aDeprecatedCodeNamesTheSameLanguage()
    {
        // "iw" is the old code for Hebrew and "he" the present one, so setting "he" over a stored
        // "iw" is no change and sends no notification.
        prefs().setString(LanguageProvider::preferenceKey, "iw");
        auto language = loaded();
        QSignalSpy spy(language.get(), &LanguageProvider::changed);
        runTask(language->setLocale("he"));
        QCOMPARE(spy.count(), 0);
        // Moving to English first makes the following "iw" a real change, which is then stored
        // under the present code "he".
        runTask(language->setLocale("en"));
        runTask(language->setLocale("iw"));
        QCOMPARE(prefs().getString(LanguageProvider::preferenceKey), std::optional<QString>("he"));
    }

    void togglesStoreEachChoice()
    {
        auto language = loaded();
        QSignalSpy spy(language.get(), &LanguageProvider::changed);
        runTask(language->toggleLanguage());
        QCOMPARE(language->locale(), QString("en"));
        QCOMPARE(prefs().getString(LanguageProvider::preferenceKey), std::optional<QString>("en"));
        runTask(language->toggleLanguage());
        QCOMPARE(language->locale(), QString("zh"));
        QCOMPARE(prefs().getString(LanguageProvider::preferenceKey), std::optional<QString>("zh"));
        // One notification for each toggle: zh to en, then en to zh.
        QCOMPARE(spy.count(), 2);

        // A language outside the pair toggles to English, as Chinese does.
        prefs().setString(LanguageProvider::preferenceKey, "fr");
        auto french = loaded();
        runTask(french->toggleLanguage());
        QCOMPARE(french->locale(), QString("en"));
    }

    void aFailedStoreKeepsTheNewLanguageAndNotifies()
    {
        auto language = loaded([]() -> QCoro::Task<PreferenceStore*> { co_return nullptr; });
        ConsoleCapture console(false);
        QSignalSpy spy(language.get(), &LanguageProvider::changed);
        // The failed write is logged and does not come out of runTask as an exception; the new
        // language stays in force for this run.
        runTask(language->setLocale("en"));
        QCOMPARE(language->locale(), QString("en"));
        QCOMPARE(spy.count(), 1);
        QVERIFY(console.contains("LanguageProvider: Error saving locale: "));
    }
};

QV_REGISTER_TEST(LanguageProviderTest)
#include "LanguageProviderTest.moc"
