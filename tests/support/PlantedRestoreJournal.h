#pragma once

#include "base/Json.h"
#include "services/engine/network/RestoreJournal.h"

#include <QByteArray>
#include <QMap>
#include <QString>

class TestPlatform;

// A restore journal put where the client under test looks for it: as a crashed run left it in
// the client's own folder, or as the client cannot prove its own (the folder's rights loosened,
// the folder or the file given to the user, an older version's place in the application-support
// folder). The entries are written through the client's own journal first, so that only the
// place differs; ranges files (name -> bytes) go beside them.
class PlantedRestoreJournal
{
public:
    enum class Place { clientsFolder, folderLoosened, folderGiven, journalGiven, olderPlace };

    // The place a data row names: "as kept", "folder loosened", "folder given", "journal given"
    // or "older place".
    static Place placeNamed(const QString& name);
    // True for the places a program of the user is modelled by another owner (root only).
    static bool needsAnotherOwner(Place place);

    // Whether the client under test runs elevated: as the process's rights were judged, or,
    // before that, as the simulated host will answer the start's judgement.
    static bool clientElevated(const TestPlatform& platform);
    // The journal the client under test keeps, for a run played before it (a crashed one).
    static RestoreJournal clientsJournal(const TestPlatform& platform, RestoreJournal::Log log = {});

    // False when the journal could not be written or moved there.
    static bool plant(const TestPlatform& platform, Place place, const Json& entries,
                      const QMap<QString, QByteArray>& rangesFiles = {});
    // What the client's own folder holds moved to the place (a crashed run's journal found
    // there, as after an update from the version that kept it at the older place).
    static bool moveTo(const TestPlatform& platform, Place place);
};
