#include "base/Console.h"
#include "platform/PlatformContext.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName("Quorvia");
    app.setOrganizationName("Quorvia");
    PlatformContext::install(PlatformContext::makeReal());
    Console::log("main", "Quorvia starting");
    return 0;
}
