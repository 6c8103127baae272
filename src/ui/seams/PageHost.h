#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// Pushes a full page above the current one on the root navigator and completes with the
// value the page closed with (an invalid value when it was left by its back control).
class PageHost
{
public:
    virtual ~PageHost() = default;
    virtual QCoro::Task<QVariant> push(QString view, QVariantMap properties) = 0;
};
