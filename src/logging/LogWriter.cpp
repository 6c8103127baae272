#include "logging/LogWriter.h"

#include "base/Async.h"
#include "base/ExitCleanupHook.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <deque>
#include <functional>
#include <map>
#include <memory>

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

std::map<QString, std::unique_ptr<QFile>>& _handles()
{
    static std::map<QString, std::unique_ptr<QFile>> handles;
    return handles;
}

void _closeHandle(const QString& key)
{
    const auto it = _handles().find(key);
    if (it == _handles().end())
        return;
    it->second->close();
    _handles().erase(it);
}

QFile* _handleFor(const QString& key)
{
    if (const auto it = _handles().find(key); it != _handles().end())
        return it->second.get();
    // The logs lie in the user's folders and the client runs elevated: a link at a log's place
    // would have its lines appended to a file of someone's choosing.
    if (const QFileInfo info(key); info.isSymLink() || info.isJunction())
        return nullptr;
    QDir().mkpath(QFileInfo(key).absolutePath());
    auto file = std::make_unique<QFile>(key);
    // Unbuffered: each write goes to the system at once. Append: every write lands at the
    // file's current end, also after lines written outside this queue.
    if (!file->open(QIODevice::Append | QIODevice::Unbuffered))
        return nullptr;
    QFile* handle = file.get();
    _handles()[key] = std::move(file);
    return handle;
}

void _write(const QString& key, const QString& text)
{
    QFile* handle = _handleFor(key);
    if (!handle)
        return;
    const QByteArray bytes = text.toUtf8();
    const qint64 sizeBefore = handle->size();
    const qint64 written = handle->write(bytes);
    if (written == bytes.size())
        return;
    // A torn fragment would spoil the next line: the failed text is lost as a whole.
    if (written > 0)
        handle->resize(sizeBefore);
    _closeHandle(key);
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
