// A client start on a simulated host, for the tests that need a process of its own:
//   quorvia_test_client <lock folder>        the start-up sequence only (a second instance)
//   quorvia_test_client <lock folder> --run  the whole client with its event loop (the window
//                                            test under a window manager)
// It leaves through the exit seam, printing how many commands reached the host first.
#include "app/QuorviaApplication.h"
#include "app/StartupSequence.h"
#include "base/ThreadEventLoops.h"
#include "logging/LogWriter.h"
#include "logging/StartupLog.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    ThreadEventLoops::preferQtLoopsOnThreads();
    QApplication application(argc, argv);
    if (argc < 2)
        return 2;
    auto platform = TestPlatform::install();
    QDir::setCurrent(platform->root());
    // The tray's logo in the assets folder, as the bundle has it.
    QDir().mkpath(platform->paths().assetsDir() + "/images");
    QImage logo(32, 32, QImage::Format_ARGB32);
    logo.fill(Qt::blue);
    logo.save(platform->paths().assetsDir() + "/images/logo.png");
    StartupEnvironment environment;
    environment.lockFolder = QString::fromLocal8Bit(argv[1]);
    environment.appData = platform->root() + "/AppData/Roaming";
    environment.userProfile = platform->root();
    environment.processId = QCoreApplication::applicationPid();
    environment.endProcess = [&platform](int code) {
        // The exit's detached starts go through the platform's own launcher, as in the sandbox:
        // the host's record shows each of them.
        for (const QString& line : platform->host().detachedCommandLines())
            std::printf("detached: %s\n", qPrintable(line));
        std::printf("commands: %d\n", int(platform->host().commands().size()));
        // The start-up log, for the caller to read; the scratch folder goes before the exit.
        LogWriter::flush(Millis(1000));
        QFile log(StartupLog::_file());
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray& line : log.readAll().split('\n'))
                std::printf("log: %s\n", line.constData());
        LogWriter::release(StartupLog::_file());
        QDir(platform->root()).removeRecursively();
        StartupEnvironment::endProcessNow(code);
    };
    if (argc > 2 && std::strcmp(argv[2], "--run") == 0)
        return QuorviaApplication::run(application, std::move(environment));

    StartupSequence::Timings timings;
    timings.singleInstance.attempts = 2;
    timings.singleInstance.retryPause = Millis(50);
    StartupSequence sequence(environment, timings);
    const StartupSequence::Outcome outcome = runTask(sequence.run());
    std::printf("unexpected outcome %d\n", int(outcome));
    return 3;
}
