#include "platform/qt/ProcessLifetime.h"

bool ProcessLifetime::endWithClient(qint64, QString*)
{
    // No job objects here; the stand-in engines end themselves when their parent goes.
    return true;
}
