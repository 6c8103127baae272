/*
 * Starts programs either as watched children or detached. start() builds a QProcessChild, which
 * owns the QProcess, prepares it with prepareLaunchedProcess(), waits for it to start and ties it
 * to the client before handing it out; from then on its output arrives as line signals and its end
 * as exited. Detached starts share the same preparation but keep no child object, and requests for
 * the desktop user go to DesktopUserStart without it.
 */
#include "platform/qt/QProcessLauncher.h"

#include "platform/qt/BoundedLineSplitter.h"
#include "platform/qt/DesktopUserStart.h"
#include "platform/qt/ProcessCommandLine.h"
#include "platform/qt/ProcessLifetime.h"
#include "platform/qt/ProcessStart.h"

#include "base/Async.h"
#include "base/Console.h"

#include <QCoroProcess>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <optional>

namespace {

class QProcessChild final : public LaunchedProcess
{
public:
    explicit QProcessChild(qsizetype maxLineBytes) : _outLines(maxLineBytes), _errLines(maxLineBytes)
    {
        connect(&_process, &QProcess::readyReadStandardOutput, this, [this] { drain(false); });
        connect(&_process, &QProcess::readyReadStandardError, this, [this] { drain(true); });
        connect(&_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            // Both streams are drained and their unfinished last lines flushed before exited goes
            // out, so a listener gets the final output before the exit code. A crash is reported
            // as code 1.
            drain(false, true);
            drain(true, true);
            _exitCode = status == QProcess::NormalExit ? code : 1;
            emit exited(_exitCode);
        });
    }

    ~QProcessChild() override
    {
        // QProcess's own destructor would wait up to 30 s for a running child; owners end
        // their children before dropping them, so this bounded wait is only a last resort.
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(500);
        }
    }

    QProcess& process() { return _process; }

    qint64 pid() const override { return _process.processId(); }
    // False while the child is still starting, although kill() already acts in that state.
    bool isRunning() const override { return _process.state() == QProcess::Running; }
    int exitCode() const override { return _exitCode; }
    void kill() override
    {
        if (_process.state() != QProcess::NotRunning)
            _process.kill();
    }

    QCoro::Task<bool> waitForExit(int timeoutMs) override
    {
        if (_process.state() == QProcess::NotRunning)
            co_return true;
        // Not QCoro's waitForFinished: its finished() arrives queued, and when the bound
        // passes in the same pass of the event loop that late delivery resumes a frame that
        // is already gone. The completer's wait lets the loser find nothing to resume.
        QPointer<QProcessChild> self(this);
        Async::Completer<> ended;
        const QMetaObject::Connection watch = connect(this, &LaunchedProcess::exited, this, [ended]() mutable { ended.complete(); });
        const bool finished = (co_await ended.wait(Millis(timeoutMs))).has_value();
        // The child object can be destroyed during the wait; its end then counts as reached, and
        // no member may be touched any more.
        if (!self)
            co_return true;
        // Without this, each wait that timed out would leave its connection on the child until the
        // object goes.
        disconnect(watch);
        co_return finished || _process.state() == QProcess::NotRunning;
    }

private:
    // A chunk "ab\ncd" emits "ab" and leaves "cd" pending; a later "e\n" emits "cde". With
    // flushPartial, a line still unfinished at the end is emitted as well.
    void drain(bool fromStdErr, bool flushPartial = false)
    {
        // Each stream has its own splitter, so a half-finished line of standard output never joins
        // text from standard error.
        BoundedLineSplitter& lines = fromStdErr ? _errLines : _outLines;
        const QByteArray chunk = fromStdErr ? _process.readAllStandardError() : _process.readAllStandardOutput();
        for (const QByteArray& line : lines.feed(chunk))
            emitLine(fromStdErr, line);
        if (flushPartial) {
            if (const std::optional<QByteArray> last = lines.finish())
                emitLine(fromStdErr, *last);
        }
    }

    void emitLine(bool fromStdErr, QByteArray line)
    {
        // Removes one trailing carriage return, so "ready\r\n" arrives as "ready".
        if (line.endsWith('\r'))
            line.chop(1);
        // Decoding waits until the line is complete, so a UTF-8 character split between two chunks
        // still decodes.
        const QString text = QString::fromUtf8(line);
        if (fromStdErr)
            emit standardErrorLine(text);
        else
            emit standardOutputLine(text);
    }

    QProcess _process;
    BoundedLineSplitter _outLines;
    BoundedLineSplitter _errLines;
    int _exitCode = 0;
};

bool prepareLaunchedProcess(QProcess& process, const LaunchRequest& launchRequest, QString* error,
                            ProcessCommandLine::Start start)
{
    process.setProgram(launchRequest.program);
    process.setArguments(launchRequest.args);
    if (!launchRequest.workingDirectory.isEmpty())
        process.setWorkingDirectory(launchRequest.workingDirectory);
    // The request's variables are laid over the client's own environment: a name present in both
    // takes the request's value, and the others are inherited.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = launchRequest.environment.cbegin(); it != launchRequest.environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    process.setProcessEnvironment(environment);
    return ProcessCommandLine::apply(process, error, start);
}

} // namespace

QProcessLauncher::QProcessLauncher() = default;

QProcessLauncher::QProcessLauncher(Limits limits) : _limits(limits) {}

QCoro::Task<LaunchResult> QProcessLauncher::start(LaunchRequest launchRequest)
{
    auto child = std::make_shared<QProcessChild>(_limits.maxLineBytes);
    QProcess& process = child->process();
    LaunchResult result;
    // Suspended until it is in the client's job: a helper it started at once would be outside.
    if (!prepareLaunchedProcess(process, launchRequest, &result.error, ProcessCommandLine::Start::suspended))
        co_return result;
    // On Windows the spawned callback gets the id while the child is still suspended, before
    // endWithClient lets it run.
    const bool started = co_await startProcess(process, Millis(10000), std::move(launchRequest.spawned));
    if (!started) {
        result.error = process.errorString();
        result.accessDenied = result.error.contains("denied", Qt::CaseInsensitive)
            || result.error.contains("permission", Qt::CaseInsensitive);
        // A child that exists but was never let run must not be left waiting.
        if (process.processId() > 0)
            process.kill();
        co_return result;
    }
    QString unbound;
    if (!ProcessLifetime::endWithClient(process.processId(), &unbound))
        Console::print(QStringLiteral("Warning: %1 (PID %2) would outlive a crash of the client: %3")
                           .arg(launchRequest.program)
                           .arg(process.processId())
                           .arg(unbound));
    result.process = child;
    co_return result;
}

QString QProcessLauncher::startDetached(const LaunchRequest& launchRequest)
{
    if (launchRequest.asDesktopUser)
        return DesktopUserStart::startDetached(launchRequest);
    QProcess process;
    QString error;
    // A detached child is started running, since nothing on this path would resume a suspended
    // one.
    if (!prepareLaunchedProcess(process, launchRequest, &error, ProcessCommandLine::Start::running))
        return error;
    if (process.startDetached())
        return {};
    return process.errorString();
}
