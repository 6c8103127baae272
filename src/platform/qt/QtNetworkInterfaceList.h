/*
 * Declares the NetworkInterfaceList that asks Qt anew on each call.
 */
#pragma once

#include "platform/NetworkInterfaceList.h"

// NetworkInterfaceList over QNetworkInterface.
class QtNetworkInterfaceList final : public NetworkInterfaceList
{
public:
    QList<Interface> interfaces() const override;
};
