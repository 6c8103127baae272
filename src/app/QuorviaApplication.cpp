#include "app/QuorviaApplication.h"

#include "app/StartupSequence.h"
#include "base/Async.h"
#include "base/SafeFolder.h"
#include "logging/StartupLog.h"
#include "platform/Paths.h"
#include "platform/PlatformContext.h"

#include <QApplication>
#include <QDir>

namespace {
QCoro::Task<void> start(StartupSequence* sequence)
{
    co_await sequence->run();
}
} // namespace

int QuorviaApplication::run(QApplication& application, StartupEnvironment environment)
{
    // Before the first line: the log goes to the client's own folder, wherever it was started from.
    // The folders below the profile folder are judged from it down before the first byte.
    SafeFolder::setProfileFolder(environment.userProfile.value_or(QString()));
    const QString logFolder = PlatformContext::current().paths->logDir();
    SafeFolder::open(logFolder, SafeFolder::Missing::create);
    StartupLog::setFolder(logFolder);
    QApplication::setQuitOnLastWindowClosed(false);
    // The preference store's default company folder.
    if (QApplication::organizationName().isEmpty())
        application.setOrganizationName(QStringLiteral("Quorvia"));
    // Lives as long as the process: the window, tray and exit path belong to it.
    auto* sequence = new StartupSequence(std::move(environment), &application);
    Async::fireAndForget(start(sequence));
    return application.exec();
}
