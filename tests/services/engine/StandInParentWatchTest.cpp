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
} // namespace

class StandInParentWatchTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _folder;
    QProcess _parent;

private slots:
    void cleanup()
    {
        if (_parent.state() != QProcess::NotRunning) {
            _parent.kill();
            _parent.waitForFinished(5000);
        }
        qunsetenv("QUORVIA_STANDIN_XRAY_MODE");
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
        _parent.setArguments({"-c", "\"$0\" run -c \"$1\" & echo $!; wait", EngineTestAssets::standIn("xray.exe"), config});
        _parent.start();
        QVERIFY(_parent.waitForStarted(5000));
        QVERIFY(_parent.waitForReadyRead(5000));
        bool numeric = false;
        const qint64 engine = _parent.readLine().trimmed().toLongLong(&numeric);
        QVERIFY(numeric && engine > 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QStringLiteral("/proc/%1/exe").arg(engine)), 5000);
        QVERIFY(!standInProcessEnded(engine));

        ::kill(pid_t(_parent.processId()), SIGKILL);
        QVERIFY(_parent.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(standInProcessEnded(engine), 5000);
    }
};

QV_REGISTER_TEST(StandInParentWatchTest)
#include "StandInParentWatchTest.moc"
