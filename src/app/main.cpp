/*
 * Builds the Qt application, installs the platform context and the receipt picker, and only then
 * enters run, whose result becomes the process exit code.
 */
#include "app/QuorviaApplication.h"
#include "base/ThreadEventLoops.h"
#include "platform/PlatformContext.h"

#include "ui/plans/PaymentScreenController.h"

#include <QApplication>
#include <QFileDialog>

int main(int argc, char** argv)
{
    ThreadEventLoops::preferQtLoopsOnThreads();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Quorvia"));
    app.setOrganizationName(QStringLiteral("Quorvia"));
    PlatformContext::install(PlatformContext::makeReal());
    PaymentScreenController::setReceiptPicker([] {
        // Cancelling gives a null string; with a null parent the dialog is a window of its own.
        return QFileDialog::getOpenFileName(nullptr, QString(), QString(),
                                            QStringLiteral("Images (*.bmp *.gif *.jpeg *.jpg *.png)"));
    });
    return QuorviaApplication::run(app, StartupEnvironment::fromProcess());
}
