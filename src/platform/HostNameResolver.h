#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

// Host-name lookup through the operating system's resolver.
class HostNameResolver
{
public:
    struct Answer
    {
        QStringList addresses; // in the resolver's order, any address family; empty when none
        QString error;         // why the lookup failed; empty when it answered
        bool timedOut = false;
    };

    virtual ~HostNameResolver() = default;

    // Looks the host up, waiting at most timeout; a lookup still running then is abandoned
    // and answers with timedOut set.
    virtual QCoro::Task<Answer> lookup(QString host, Millis timeout) = 0;
};
