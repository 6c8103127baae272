#include "logging/LogWriter.h"

#include "base/Async.h"
#include "base/Console.h"
#include "base/ExitCleanupHook.h"
#include "base/SafeFile.h"
#include "base/SafeFolder.h"

#include <QElapsedTimer>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace {
struct Step
{
    std::function<void()> run;
    Async::Completer<> done;
};

// One path's queue of steps, worked off by one draining coroutine at a time.
struct Chain
{
    std::deque<Step> pending;
    bool draining = false;
};

std::map<QString, Chain>& _chains()
{
    static std::map<QString, Chain> chains;
    return chains;
}

std::map<QString, std::unique_ptr<SafeFile>>& _handles()
{
    static std::map<QString, std::unique_ptr<SafeFile>> handles;
    return handles;
}

// A log refused for what stands on its way (a link, a hard link, no plain file) is said once,
// on the console and in the next log that can be written; a failure of the system costs its
// text quietly.
struct Refusals
{
    std::set<QString> said;   // the paths refused since they last opened
    QStringList untold;       // refusals not yet written into a log
};

Refusals& _refusals()
{
    static Refusals refusals;
    return refusals;
}

void _sayRefusal(const QString& key, const QString& reason)
{
    if (!_refusals().said.insert(key).second)
        return;
    const QString line = QStringLiteral("[LogWriter] Refusing to write %1: %2").arg(key, reason);
    Console::print(line);
    _refusals().untold << line;
}

// A log's name is the client's own: a folder, a FIFO or a device that took it is a leftover,
// moved aside inside the held folder (never opened or followed) and said once, so the log
// goes on in a fresh file. A link or a second name of another file is refused instead.
bool _moveAsideAnotherKind(const SafeFolder& folder, const QString& key)
{
    const QString name = SafeFolder::nameOf(key);
    const SafeFolder::Kind kind = folder.inspect(name).kind;
    if (kind != SafeFolder::Kind::folder && kind != SafeFolder::Kind::other)
        return false;
    QString leftover;
    QString error;
    if (!folder.moveAside(name, &leftover, &error)) {
        _sayRefusal(key, key + " is not a plain file and cannot be moved aside: " + error);
        return false;
    }
    const QString line = QStringLiteral("[LogWriter] Moved aside %1 (not a plain file) to %2").arg(key, folder.filePath(leftover));
    Console::print(line);
    _refusals().untold << line;
    return true;
}

void _closeHandle(const QString& key)
{
    _handles().erase(key);
}

// The logs lie in the user's folders and the client runs elevated: the folders above a log are
// held from the profile folder down and the log itself opened by its handle and judged, so
// that a link or a second name (a hard link) anywhere on the way never carries a line into a
// file of someone's choosing.
SafeFile* _handleFor(const QString& key)
{
    if (const auto it = _handles().find(key); it != _handles().end())
        return it->second.get();
    const SafeFolder::Opened folder = SafeFolder::open(SafeFolder::folderOf(key), SafeFolder::Missing::create);
    if (!folder.folder) {
        if (folder.refused)
            _sayRefusal(key, folder.error);
        return nullptr;
    }
    const QString name = SafeFolder::nameOf(key);
    SafeFolder::OpenedFile opened = folder.folder->openFile(name);
    if (!opened.file && opened.refused && _moveAsideAnotherKind(*folder.folder, key))
        opened = folder.folder->openFile(name);
    if (!opened.file) {
        if (opened.refused)
            _sayRefusal(key, opened.error);
        return nullptr;
    }
    _refusals().said.erase(key);
    SafeFile* handle = opened.file.get();
    _handles()[key] = std::move(opened.file);
    return handle;
}

// Writes text whole or not at all: a torn fragment would spoil the next line.
bool _writeWhole(SafeFile& handle, const QByteArray& bytes)
{
    const qint64 sizeBefore = handle.size();
    if (handle.append(bytes))
        return true;
    if (sizeBefore >= 0 && handle.size() > sizeBefore)
        handle.resize(sizeBefore);
    return false;
}

void _write(const QString& key, const QString& text)
{
    SafeFile* handle = _handleFor(key);
    if (!handle)
        return;
    QByteArray bytes;
    for (const QString& refusal : std::as_const(_refusals().untold))
        bytes += (refusal + '\n').toUtf8();
    const qsizetype notices = _refusals().untold.size();
    bytes += text.toUtf8();
    if (!_writeWhole(*handle, bytes)) {
        _closeHandle(key);
        return;
    }
    _refusals().untold.remove(0, notices);
}

void runStep(Step& step)
{
    try {
        step.run();
    } catch (...) {
        // A failed step counts as done; it never holds up the steps behind it.
    }
    step.done.complete();
}

QCoro::Task<> drain(QString key)
{
    // Steps never run inside the call that queued them: the caller goes on first.
    co_await Async::sleep(Millis(0));
    Chain& chain = _chains()[key];
    while (!chain.pending.empty()) {
        Step step = std::move(chain.pending.front());
        chain.pending.pop_front();
        runStep(step);
    }
    chain.draining = false;
}

void hookIntoExit()
{
    static const bool hooked = [] {
        ExitCleanupHook::addFinalStep([](Millis bound) { LogWriter::flush(bound); });
        return true;
    }();
    Q_UNUSED(hooked);
}

QCoro::Task<> enqueue(const QString& key, std::function<void()> run)
{
    hookIntoExit();
    Chain& chain = _chains()[key];
    Async::Completer<> done;
    chain.pending.push_back(Step{std::move(run), done});
    if (!chain.draining) {
        chain.draining = true;
        Async::fireAndForget(drain(key));
    }
    return [](Async::Completer<> completion) -> QCoro::Task<> { co_await completion.wait(); }(done);
}
} // namespace

QCoro::Task<> LogWriter::append(QString file, QString text)
{
    const QString key = file;
    return enqueue(key, [key, text] { _write(key, text); });
}

bool LogWriter::flush(Millis bound)
{
    QElapsedTimer clock;
    clock.start();
    for (auto& [key, chain] : _chains()) {
        while (!chain.pending.empty()) {
            if (clock.elapsed() >= bound.count())
                return false;
            Step step = std::move(chain.pending.front());
            chain.pending.pop_front();
            runStep(step);
        }
    }
    return true;
}

QCoro::Task<> LogWriter::release(QString file)
{
    const QString key = file;
    return enqueue(key, [key] { _closeHandle(key); });
}
