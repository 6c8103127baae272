#include "app/QuorviaApplication.h"
#include "platform/PlatformContext.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    PlatformContext::install(PlatformContext::makeReal());
    return QuorviaApplication::run(app, StartupEnvironment::fromProcess());
}
