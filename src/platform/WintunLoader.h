#pragma once

#include "platform/IWintun.h"

#include <QString>
#include <memory>

// The Wintun library bound from one full path: the copy that the tunnel service wrote and
// verified. `wintun` is never null; after a failure it is an unbound library whose calls all
// answer nothing, and `error` says why (the missing function by name, among others).
struct WintunBinding
{
    std::shared_ptr<IWintun> wintun;
    QString error;

    bool isBound() const { return error.isEmpty(); }
};

// Binds the Wintun library (the set-up of the tunnel service's own packet path).
class WintunLoader
{
public:
    virtual ~WintunLoader() = default;
    virtual WintunBinding load(const QString& fullPath) = 0;
};
