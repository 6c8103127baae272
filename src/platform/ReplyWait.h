#pragma once

#include "base/Timings.h"

#include <QCoroTask>

class QNetworkReply;

namespace ReplyWait {

// Waits on a reply that lives on after the wait (until its deleteLater): unlike QCoro's bounded
// waits, a signal that lands in the same pass as the bound resumes nothing later.

// Waits at most `bound` for the reply to finish; true when it has. A reply that is already
// finished answers at once; one destroyed meanwhile (its client closed) leaves the wait
// suspended for good, as QCoro's wait did.
QCoro::Task<bool> finished(QNetworkReply* reply, Millis bound);

// Waits at most `bound` until the reply has bytes to read or has finished; true when so.
QCoro::Task<bool> readable(QNetworkReply* reply, Millis bound);

} // namespace ReplyWait
