#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// What ties an elevated client's restore journal to the run that wrote it. Its folder is the
// client's alone, but the folder above it is the user's: a program of the user can rename the
// folder away while the client is down and hand it back later, under its own name or a fresh
// one, with entries that no longer say what is changed. So each run gets a random mark of its
// own, written into every journal file it stores, and the marks of the runs whose journals
// are still orders are kept in the machine store (MachineStore::installed()), which only
// an elevated process can change. A run's mark is kept before its first journal write; a
// start that has replayed the journals it found keeps no earlier mark but those of journals
// it could not take over. A journal whose mark is not kept gives no orders.
//
// The fresh names a run's journal folder moved on to are kept there too: a start finds them
// whatever a program of the user planted beside them, the listing of the folder above being
// bounded.
//
// Without a machine store (a system that offers none) no mark is kept and journals are judged
// by their folder alone.
class RestoreJournalRunMarks
{
public:
    // The machine store's value: the kept marks, newest first, separated by spaces.
    static constexpr auto storeName = "RestoreJournalRuns";
    // Far more runs than ever leave a journal unreplayed; the oldest marks go beyond it.
    static constexpr int maximumKept = 8;

    // Whether marks are kept on this system.
    static bool areKept();
    // This process's mark.
    static QString thisRun();
    // The kept marks; nothing, with why, when the store could not be read.
    static std::optional<QStringList> kept(QString* error = nullptr);
    // Keeps this run's mark (once a process, until forgotten again). False, with why, when the
    // store could not be written: nothing may then be recorded.
    static bool keepThisRun(QString* error = nullptr);
    // After a start's replay: keeps this run's mark (if it was kept) and the marks in owed.
    static bool keepOnly(const QStringList& owed, QString* error = nullptr);
    // The machine store's value of the fresh folder names kept, separated by spaces.
    static constexpr auto placesName = "RestoreJournalPlaces";
    // The fresh folder names kept; empty when none is or the store cannot be read.
    static QStringList keptPlaces();
    // Keeps a fresh folder name before the journal goes there.
    static bool keepPlace(const QString& name, QString* error = nullptr);
    // After a start's replay: keeps only these names.
    static bool keepOnlyPlaces(const QStringList& names, QString* error = nullptr);

    // A new process in a test: a new mark, not yet kept.
    static void forgetThisRun();
};
