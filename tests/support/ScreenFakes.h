#pragma once

#include "ui/seams/DialogHost.h"
#include "ui/seams/Notifier.h"
#include "ui/seams/ScreenContext.h"
#include "ui/seams/ScreenTimer.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <memory>

// The seams of a screen for its tests, writing into one log in the order things happen:
//   "dialog:<name>"        a dialog opened (name: the request's "name" property, else its view)
//   "notice:<colour>:<ms>:<text>"
//   "notice dismissed"
//   "wait:<ms>"
// A step named in `endViewAt` ends the view's liveness while it runs, as a tab switch would.
struct ScreenScript
{
    QStringList log;
    ViewLiveness liveness;
    QString endViewAt;

    void reached(const QString& step)
    {
        if (!endViewAt.isEmpty() && step == endViewAt)
            liveness.end();
    }
};

// Answers each dialog with the next scripted value of its name; no value left: closed without one.
class ScriptedDialogHost final : public DialogHost
{
public:
    explicit ScriptedDialogHost(std::shared_ptr<ScreenScript> script) : _script(std::move(script)) {}

    QHash<QString, QList<QVariant>> answers;
    QList<DialogRequest> requests;

    static QString nameOf(const DialogRequest& request)
    {
        const QString name = request.properties.value(QStringLiteral("name")).toString();
        return name.isEmpty() ? request.view : name;
    }

    QCoro::Task<QVariant> open(DialogRequest request) override
    {
        const QString name = nameOf(request);
        requests.append(request);
        _script->log.append(QStringLiteral("dialog:") + name);
        _script->reached(QStringLiteral("dialog:") + name);
        QList<QVariant>& queue = answers[name];
        co_return queue.isEmpty() ? QVariant() : queue.takeFirst();
    }

private:
    std::shared_ptr<ScreenScript> _script;
};

class RecordingNotifier final : public Notifier
{
public:
    explicit RecordingNotifier(std::shared_ptr<ScreenScript> script) : _script(std::move(script)) {}

    void show(const QString& text, NoticeKind kind, Millis duration) override
    {
        _script->log.append(QStringLiteral("notice:%1:%2:%3").arg(kindName(kind)).arg(duration.count()).arg(text));
    }
    void dismiss() override { _script->log.append(QStringLiteral("notice dismissed")); }

private:
    std::shared_ptr<ScreenScript> _script;
};

// Every wait returns at once.
class InstantScreenTimer final : public ScreenTimer
{
public:
    explicit InstantScreenTimer(std::shared_ptr<ScreenScript> script) : _script(std::move(script)) {}

    QCoro::Task<> wait(Millis duration) override
    {
        const QString step = QStringLiteral("wait:%1").arg(duration.count());
        _script->log.append(step);
        _script->reached(step);
        co_return;
    }

private:
    std::shared_ptr<ScreenScript> _script;
};

struct ScriptedScreen
{
    std::shared_ptr<ScreenScript> script = std::make_shared<ScreenScript>();
    std::shared_ptr<ScriptedDialogHost> dialogs = std::make_shared<ScriptedDialogHost>(script);
    QString languageCode = QStringLiteral("en");

    ScreenContext context()
    {
        ScreenContext context;
        context.liveness = script->liveness;
        context.dialogs = dialogs;
        context.notifier = std::make_shared<RecordingNotifier>(script);
        context.timer = std::make_shared<InstantScreenTimer>(script);
        const QString code = languageCode;
        context.languageCode = [code] { return code; };
        return context;
    }
};
