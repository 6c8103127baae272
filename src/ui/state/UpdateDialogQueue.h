#pragma once

#include "services/update/UpdateInfo.h"

#include <QObject>
#include <QVariantMap>
#include <optional>

// Hands the update service's findings to the views as update dialogs, each after the current
// frame; while the root navigator does not exist yet it keeps the latest one back until the
// application frame's next build, and while a view holds the dialogs back (a notice of its own
// is open) until the last hold ends. Nothing is shown once it is stopped (the root view has gone).
class UpdateDialogQueue : public QObject
{
    Q_OBJECT
public:
    explicit UpdateDialogQueue(QObject* parent = nullptr);

    void show(const UpdateInfo& info);
    const std::optional<UpdateInfo>& pending() const { return _pending; }
    // Shows the kept update, if any.
    void showPending();
    // The application frame has been built: the kept update follows after this frame.
    void frameBuilt();

    bool navigatorReady() const { return _navigatorReady; }
    // Answers whether the value changed.
    bool setNavigatorReady(bool ready);
    void stop() { _stopped = true; }
    // One dialog at a time: a found update waits while any hold stands.
    void hold() { ++_holds; }
    void release();
    bool held() const { return _holds > 0; }

signals:
    void dialogRequested(const QVariantMap& updateInfo, bool dismissible);

private:
    std::optional<UpdateInfo> _pending;
    bool _navigatorReady = false;
    bool _stopped = false;
    int _holds = 0;
};
