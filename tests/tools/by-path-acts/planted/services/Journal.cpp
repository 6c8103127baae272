/*
 * Opens with NewOnly, which fails if the file already exists.
 */
#include "services/Journal.h"

void Journal::openJournal()
{
    _journal.open(QIODevice::NewOnly); // planted
}
