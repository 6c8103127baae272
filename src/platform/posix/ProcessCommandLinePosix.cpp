#include "platform/qt/ProcessCommandLine.h"

bool ProcessCommandLine::apply(QProcess&, QString*, Start)
{
    // The arguments reach the program as a list: there is no command line to build.
    return true;
}
