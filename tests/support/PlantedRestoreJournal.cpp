/*
 * Writes a restore journal through RestoreJournal itself and then changes only where it lies or
 * who may touch it. plant() fills the elevated client's folder with the ranges files and the
 * entries, then hands over to moveTo(), which loosens, gives away or moves what is there. moveTo()
 * also works by itself, on a journal that an earlier run left behind.
 */
#include "support/PlantedRestoreJournal.h"

#include "platform/AdministratorState.h"
#include "services/engine/network/RestoreJournal.h"
#include "services/engine/network/RestoreJournalFolder.h"
#include "support/TestPlatform.h"
#include "support/windows/SimulatedWindows.h"

#include <QDir>
#include <QFile>

PlantedRestoreJournal::Place PlantedRestoreJournal::placeNamed(const QString& name)
{
    if (name == QLatin1String("folder loosened"))
        return Place::folderLoosened;
    if (name == QLatin1String("folder given"))
        return Place::folderGiven;
    if (name == QLatin1String("journal given"))
        return Place::journalGiven;
    if (name == QLatin1String("older place"))
        return Place::olderPlace;
    // Any other name, "as kept" among them, means the client's own folder, so a misspelt row name
    // goes unnoticed.
    return Place::clientsFolder;
}

bool PlantedRestoreJournal::needsAnotherOwner(Place place)
{
    return place == Place::folderGiven || place == Place::journalGiven;
}

bool PlantedRestoreJournal::clientElevated(const TestPlatform& platform)
{
    return AdministratorState::isSet() ? AdministratorState::hasAdministratorRights() : platform.hostPointer()->isAdministrator();
}

RestoreJournal PlantedRestoreJournal::clientsJournal(const TestPlatform& platform, RestoreJournal::Log log)
{
    return RestoreJournal::ofClient(platform.paths().applicationSupportDir(), clientElevated(platform), std::move(log));
}

bool PlantedRestoreJournal::plant(const TestPlatform& platform, Place place, const Json& entries,
                                  const QMap<QString, QByteArray>& rangesFiles)
{
    // Elevated whatever clientElevated() says, because moveTo() looks for the folder and the file
    // at the elevated path.
    RestoreJournal journal = RestoreJournal::ofClient(platform.paths().applicationSupportDir(), true, {});
    for (auto it = rangesFiles.cbegin(); it != rangesFiles.cend(); ++it)
        if (!journal.elevatedFolder()->write(it.key(), it.value()))
            return false;
    for (const auto& [kind, entry] : entries.items())
        if (!journal.record(QString::fromStdString(kind), entry))
            return false;
    return moveTo(platform, place);
}

bool PlantedRestoreJournal::moveTo(const TestPlatform& platform, Place place)
{
    const QString applicationSupport = platform.paths().applicationSupportDir();
    const QString journalPath = RestoreJournal::filePathOfClient(applicationSupport, true);
    const QString folder = QFileInfo(journalPath).absolutePath();
    switch (place) {
    case Place::clientsFolder:
        return true;
    case Place::folderLoosened:
        return SimulatedWindows::loosenRights(folder);
    case Place::folderGiven:
        return SimulatedWindows::giveToUser(folder);
    case Place::journalGiven:
        return SimulatedWindows::giveToUser(journalPath);
    case Place::olderPlace: {
        QDir kept(folder);
        // QFile::rename() does not overwrite: a file of the same name already in the
        // application-support folder ends the move with false, and the files before it stay moved.
        for (const QString& name : kept.entryList(QDir::Files))
            if (!QFile::rename(kept.filePath(name), QDir(applicationSupport).filePath(name)))
                return false;
        // The folder goes too, so that the journal is left at the older place only.
        return kept.removeRecursively();
    }
    }
    return false;
}
