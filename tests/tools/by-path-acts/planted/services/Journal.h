/*
 * Keeps one QFile as a member, which openJournal opens in place.
 */
#pragma once

#include <QFile>

class Journal
{
public:
    void openJournal();

private:
    QFile _journal;
};
