#pragma once

#include "base/Timings.h"

#include <QByteArray>
#include <QCoroTask>

// Sends one line command to a running stand-in engine's control port (StandInState's
// controlPort) and answers its reply line: "ok" once the stand-in has acted, "error ..." when
// it cannot, empty when the port did not answer in time.
class StandInCommand
{
public:
    static QCoro::Task<QByteArray> send(quint16 controlPort, QByteArray command, Millis timeout = 5000ms);
};
