#include "ShellSteps.h"

#include "SandboxBackend.h"
#include "SandboxDriver.h"
#include "providers/AuthProvider.h"
#include "providers/LanguageProvider.h"
#include "providers/NavigationProvider.h"
#include "ui/MainScreenController.h"
#include "ui/QuorviaAppState.h"

namespace ShellSteps {

QCoro::Task<> setLanguage(SandboxDriver& driver, QString code)
{
    auto setting = driver.state().languageProvider()->setLocale(code);
    co_await std::move(setting);
    auto settling = driver.settle(200ms);
    co_await std::move(settling);
}

QCoro::Task<> showScreen(SandboxDriver& driver, QString screen)
{
    driver.call(QString(), "replaceWith", {screen});
    auto shown = driver.waitFor([&driver, screen] { return driver.find(screen) != nullptr; }, 3000ms);
    co_await std::move(shown);
}

QCoro::Task<bool> signInDemo(SandboxDriver& driver)
{
    AuthProvider* auth = driver.state().authProvider();
    if (auth->isAuthenticated())
        co_return true;
    driver.setProperty("loginEmail", "text", QString::fromLatin1(SandboxBackend::demoEmail));
    driver.setProperty("loginPassword", "text", QString::fromLatin1(SandboxBackend::demoPassword));
    auto signingIn = auth->login(SandboxBackend::demoEmail, SandboxBackend::demoPassword);
    const bool signedIn = co_await std::move(signingIn);
    co_return signedIn;
}

QString tabName(int index)
{
    return MainScreenController::fragmentFor(index);
}

QCoro::Task<> showTab(SandboxDriver& driver, int index)
{
    driver.state().navigationProvider()->setIndex(index);
    const QString fragment = tabName(index);
    auto shown = driver.waitFor([&driver, fragment] { return driver.find(fragment) != nullptr; }, 3000ms);
    co_await std::move(shown);
}

QCoro::Task<> shootPopup(SandboxDriver& driver, QString objectName, QString shotName)
{
    driver.call(objectName, "open");
    auto shooting = driver.shoot(shotName);
    co_await std::move(shooting);
    driver.call(objectName, "close");
    auto settling = driver.settle(300ms);
    co_await std::move(settling);
}

} // namespace ShellSteps
