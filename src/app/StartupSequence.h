#pragma once

#include "app/ApplicationExit.h"
#include "app/OrphanedProxyCleanup.h"
#include "app/PreStoreCleanup.h"
#include "app/SingleInstance.h"
#include "app/StartupEnvironment.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <memory>

class MainWindow;
class TrayIcon;
class WindowCloseGuard;

// The client's start, once per process: the single-instance lock, the administrator check,
// the repair of what a crashed run left (broken preference files, a system proxy on our
// loopback ports, its restore journal, China DNS rules, duplicate processes, stale cache
// files), the service initialisations, the record store, the window, and the root view with
// its tray and close handling. Every step reports to the start-up log; an error that escapes a
// step ends the start with "CRITICAL ERROR: " and no window.
class StartupSequence : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { started, anotherInstance, failed };

    struct Timings
    {
        SingleInstance::Timings singleInstance;
        OrphanedProxyCleanup::Timings orphanedProxy;
        PreStoreCleanup::Timings preStore;
        ApplicationExit::Timings exit;
    };

    explicit StartupSequence(StartupEnvironment environment, QObject* parent = nullptr);
    StartupSequence(StartupEnvironment environment, Timings timings, QObject* parent = nullptr);
    ~StartupSequence() override;

    // Runs the steps; anotherInstance has ended the process through the exit seam already.
    QCoro::Task<Outcome> run();

    MainWindow* window() const { return _window.get(); }
    TrayIcon* tray() const { return _tray.get(); }
    ApplicationExit* exit() const { return _exit.get(); }
    // The record store's folder: %APPDATA%\Quorvia, else the documents folder.
    QString storeFolder() const;

    // The handlers of the guarded zone, public for the toolkit's and the loop's callers.
    static void reportCritical(const QString& error);
    static void reportUnhandled(const QString& error);
    // Writes what the view toolkit reports as errors (QML warnings) to the start-up log.
    static void installToolkitErrorHandler();
    // Writes the error of every task that nobody awaited to the start-up log as "UNHANDLED
    // ERROR: "; the application goes on.
    static void installUnhandledErrorHandler();

private:
    QCoro::Task<Outcome> steps();
    void checkAdministrator();
    QCoro::Task<void> initializeServices();
    QCoro::Task<void> prewarmFingerprint();
    void openRecordStore();
    void setUpWindow();
    void startRootView();
    void setUpTray();

    StartupEnvironment _environment;
    Timings _timings;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<ApplicationExit> _exit;
    std::unique_ptr<TrayIcon> _tray;
};
