// The stand-in engines end with the process that started them, as the engines do on Windows in
// the client's kill-on-close job: a client that dies leaves no stand-in carrying traffic.
#include "support/EngineTestAssets.h"
#include "support/TestRegistry.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {
// Gone, or a zombie that no one has reaped yet: it runs no more either way.
bool standInProcessEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype end = text.lastIndexOf(')');
    const char state = end >= 0 && end + 2 < text.size() ? text.at(end + 2) : 'X';
    return state == 'Z' || state == 'X';
}
QByteArray standInProcessName(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
}
} // namespace

class StandInParentWatchTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _folder;
    QProcess _parent;
    qint64 _engine = 0;

private slots:
    void cleanup()
    {
        if (_parent.state() != QProcess::NotRunning) {
            _parent.kill();
            _parent.waitForFinished(5000);
        }
        // A stand-in that outlived its parent (the fault under test) ends here, by its id.
        if (_engine > 0 && !standInProcessEnded(_engine))
            ::kill(pid_t(_engine), SIGKILL);
        _engine = 0;
    }

    void aStandInEndsWhenItsParentIsKilled()
    {
        const QString config = _folder.filePath("config.json");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"inbounds\": []}");
        file.close();
        // A parent that starts the engine, names its id and waits: the client in small.
        _parent.setProgram("/bin/sh");
        // Its output goes nowhere: a write into a closed pipe would end it too, and prove nothing.
        _parent.setArguments({"-c", "QUORVIA_STANDIN_PARENT_PID=$$ \"$0\" run -c \"$1\" >/dev/null 2>&1 & echo $!; wait", EngineTestAssets::standIn("xray.exe"),
                              config});
        _parent.start();
        QVERIFY(_parent.waitForStarted(5000));
        QVERIFY(_parent.waitForReadyRead(5000));
        bool numeric = false;
        const qint64 engine = _parent.readLine().trimmed().toLongLong(&numeric);
        QVERIFY(numeric && engine > 0);
        _engine = engine;
        // Running the stand-in itself, not the shell's fork before it: its "xray.exe" is up.
        QTRY_COMPARE_WITH_TIMEOUT(standInProcessName(engine), QByteArray("xray.exe"), 5000);
        QVERIFY(!standInProcessEnded(engine));

        ::kill(pid_t(_parent.processId()), SIGKILL);
        QVERIFY(_parent.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(standInProcessEnded(engine), 5000);
    }
};

QV_REGISTER_TEST(StandInParentWatchTest)
#include "StandInParentWatchTest.moc"
