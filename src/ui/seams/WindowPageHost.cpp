/*
 * Opens a page through the window's QML function and suspends the caller until the page answers. A
 * watcher owned by the page completes the wait, either from the page's signal or from its own
 * destruction, so the caller is not left waiting on a page that has gone.
 */
#include "ui/seams/WindowPageHost.h"

#include "base/Async.h"
#include "base/Console.h"

#include <QJSValue>

namespace {

// A QML property can arrive wrapped in a QJSValue. Undefined and null become an invalid QVariant,
// the same answer as a page left without a result; other wrapped values are unpacked.
QVariant windowPageResultOf(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QJSValue>()) {
        const QJSValue js = value.value<QJSValue>();
        return js.isUndefined() || js.isNull() ? QVariant() : js.toVariant();
    }
    return value;
}

} // namespace

// Hears a page's "finished" signal (declared in QML, so reached by its name); a page that goes
// without it (popped by its back control, or the window closing) answers nothing.
class WindowPageFinishWatcher final : public QObject
{
    Q_OBJECT
public:
    WindowPageFinishWatcher(QObject* page, Async::Completer<QVariant> finished)
        : QObject(page), _page(page), _finished(std::move(finished))
    {
        QObject::connect(page, SIGNAL(finished()), this, SLOT(pageFinished()));
    }
    // Also runs after a normal finish, so complete() is then called a second time and the first
    // answer has to stand.
    ~WindowPageFinishWatcher() override { _finished.complete(QVariant()); }

public slots:
    void pageFinished() { _finished.complete(_page ? windowPageResultOf(_page->property("result")) : QVariant()); }

private:
    QPointer<QObject> _page;
    Async::Completer<QVariant> _finished;
};

QCoro::Task<QVariant> WindowPageHost::push(QString view, QVariantMap properties)
{
    if (!_window)
        co_return QVariant();
    QVariant pushed;
    const bool called = QMetaObject::invokeMethod(_window, "pushPageForResult", Q_RETURN_ARG(QVariant, pushed),
                                                  Q_ARG(QVariant, view), Q_ARG(QVariant, properties));
    // Null when the call failed or returned no object; there is then nothing to watch.
    QObject* page = called ? pushed.value<QObject*>() : nullptr;
    if (!page) {
        Console::print(QStringLiteral("[PageHost] could not push ") + view);
        co_return QVariant();
    }
    Async::Completer<QVariant> finished;
    // The page is the watcher's parent and deletes it, so it is not deleted here.
    new WindowPageFinishWatcher(page, finished);
    auto waitTask = finished.wait();
    const std::optional<QVariant> value = co_await std::move(waitTask);
    co_return value.value_or(QVariant());
}

#include "WindowPageHost.moc"
