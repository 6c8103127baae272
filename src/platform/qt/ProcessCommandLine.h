#pragma once

#include <QString>

class QProcess;

// Fixes the command line that a prepared QProcess (program and arguments set) is started with.
// On Windows a program receives one text, not a list, and splits it by its runtime's quoting
// rules; the command line is built by the Win32 layer's WindowsCommandLine, whose quoting is
// tested against those rules under Wine, and handed to CreateProcess as it stands. Elsewhere
// the arguments are passed as a list and nothing needs doing. One source per system.
class ProcessCommandLine
{
public:
    // suspended: on Windows the child is created with its first thread suspended, for
    // ProcessLifetime::endWithClient to let it run once it is in the client's job.
    enum class Start { running, suspended };

    // False, with why, for what must not be started that way: a batch file (the system would
    // run it through the command shell) or an argument no command line can carry.
    static bool apply(QProcess& process, QString* error, Start start = Start::running);
};
