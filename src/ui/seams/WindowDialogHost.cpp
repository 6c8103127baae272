#include "ui/seams/WindowDialogHost.h"

#include "base/Async.h"
#include "base/Console.h"

#include <QJSValue>
#include <QResource>

namespace {

QVariant plainDialogResult(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QJSValue>()) {
        const QJSValue js = value.value<QJSValue>();
        return js.isUndefined() || js.isNull() ? QVariant() : js.toVariant();
    }
    return value;
}

// An entry of the resources compiled into the program, with its folder's names at hand.
class ResourceEntry : public QResource
{
public:
    using QResource::QResource;
    using QResource::children;
    using QResource::isDir;
};

// The path below folder, of the resources, of the file named fileName, searched depth first.
QString findResource(const QString& folder, const QString& fileName)
{
    const ResourceEntry entry(folder);
    for (const QString& child : entry.children()) {
        const QString path = folder + QLatin1Char('/') + child;
        if (ResourceEntry(path).isDir()) {
            if (const QString found = findResource(path, fileName); !found.isEmpty())
                return found;
        } else if (child == fileName) {
            return path;
        }
    }
    return {};
}

} // namespace

// Hears a dialog's "closed" signal, which QML declares, so it is reached by its name.
class WindowDialogCloseWatcher final : public QObject
{
    Q_OBJECT
public:
    WindowDialogCloseWatcher(QObject* dialog, Async::Completer<QVariant> closed)
        : QObject(dialog), _dialog(dialog), _closed(std::move(closed))
    {
        QObject::connect(dialog, SIGNAL(closed()), this, SLOT(dialogClosed()));
    }
    ~WindowDialogCloseWatcher() override { _closed.complete(QVariant()); }

public slots:
    void dialogClosed() { _closed.complete(_dialog ? plainDialogResult(_dialog->property("choice")) : QVariant()); }

private:
    QPointer<QObject> _dialog;
    Async::Completer<QVariant> _closed;
};

QString WindowDialogHost::viewFile(const QString& view)
{
    // The resource the views are compiled into, which the frame resolves the file against.
    const QString root = QStringLiteral(":/quorvia");
    const QString found = view.isEmpty() ? QString() : findResource(root, view + QStringLiteral(".qml"));
    return found.isEmpty() ? QString() : found.mid(root.size() + 1).chopped(4);
}

QCoro::Task<QVariant> WindowDialogHost::open(DialogRequest request)
{
    if (!_window)
        co_return QVariant();
    const QString file = viewFile(request.view);
    QVariant opened;
    const bool called = !file.isEmpty()
                        && QMetaObject::invokeMethod(_window, "openScreenDialog", Q_RETURN_ARG(QVariant, opened),
                                                     Q_ARG(QVariant, file), Q_ARG(QVariant, request.properties),
                                                     Q_ARG(QVariant, request.dismissible));
    QObject* dialog = called ? opened.value<QObject*>() : nullptr;
    if (!dialog) {
        Console::print(QStringLiteral("[DialogHost] could not open ") + request.view);
        co_return QVariant();
    }
    Async::Completer<QVariant> closed;
    new WindowDialogCloseWatcher(dialog, closed); // goes with the dialog, answering at the latest then
    const std::optional<QVariant> value = co_await closed.wait();
    co_return value.value_or(QVariant());
}

#include "WindowDialogHost.moc"
