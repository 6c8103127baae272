#include "app/QuorviaApplication.h"

#include "app/StartupSequence.h"
#include "base/Async.h"

#include <QApplication>

namespace {
QCoro::Task<void> start(StartupSequence* sequence)
{
    co_await sequence->run();
}
} // namespace

int QuorviaApplication::run(QApplication& application, StartupEnvironment environment)
{
    QApplication::setQuitOnLastWindowClosed(false);
    // The preference store's default company folder.
    if (QApplication::organizationName().isEmpty())
        application.setOrganizationName(QStringLiteral("Quorvia"));
    // Lives as long as the process: the window, tray and exit path belong to it.
    auto* sequence = new StartupSequence(std::move(environment), &application);
    Async::fireAndForget(start(sequence));
    return application.exec();
}
