#include "app/QuorviaApplication.h"
#include "platform/PlatformContext.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Quorvia"));
    app.setOrganizationName(QStringLiteral("Quorvia"));
    PlatformContext::install(PlatformContext::makeReal());
    return QuorviaApplication::run(app, StartupEnvironment::fromProcess());
}
