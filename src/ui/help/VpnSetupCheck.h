#pragma once

#include "base/Json.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class Paths;

// The diagnostic screen's setup check: whether the engine's programs, the tunnel's scripts
// and the client's folders are where the connect looks for them, and whether the engine runs.
// Its map is the one the screen's results panel reads.
class VpnSetupCheck
{
public:
    struct Layout
    {
        QString binPath;
        QStringList binaries;
        QString scriptsPath;
        QStringList scripts;
        QList<QPair<QString, QString>> directories; // name, path
    };

    // Where this client keeps them, under the application-support folder.
    static Layout installed(const Paths& paths);
    // Ready when every program, script and folder is there; the engine need not run.
    static Json run(const Layout& layout, bool processRunning);
};
