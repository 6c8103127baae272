#pragma once

#include <QString>
#include <QStringList>

// The sandbox's own proof that it is sealed: a folder put first on this process's PATH holds a
// small script under each Windows tool's name that writes its command line to a record and
// fails. The client, on the simulated host, never runs one; a start that bypassed the platform's
// seams would find the script before the machine's own tool (Linux has a route and a ping).
class SandboxTripwire
{
public:
    // Lays the scripts out under the folder and puts it first on PATH; false when it could not.
    bool arm(const QString& folder);
    // The command lines of real starts so far (empty: none reached the machine).
    QStringList realStarts() const;

private:
    QString _record;
};
