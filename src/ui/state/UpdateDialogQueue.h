#pragma once

#include "services/update/UpdateInfo.h"

#include <QObject>
#include <QVariantMap>
#include <optional>

// Hands the update service's findings to the views as update dialogs, each after the current
// frame; while the root navigator does not exist yet it keeps the latest one back until the
// application frame's next build. Nothing is shown once it is stopped (the root view has gone).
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

signals:
    void dialogRequested(const QVariantMap& updateInfo, bool dismissible);

private:
    std::optional<UpdateInfo> _pending;
    bool _navigatorReady = false;
    bool _stopped = false;
};
