#pragma once

#include "platform/HostNameResolver.h"

// The system resolver through QHostInfo.
class QtHostNameResolver final : public HostNameResolver
{
public:
    QCoro::Task<Answer> lookup(QString host, Millis timeout) override;
};
