#pragma once

#include "platform/UrlLauncher.h"

#include <QList>
#include <QUrl>

// The sandbox opens nothing outside itself: each URL the client would open (the support chat,
// the download page) and each folder the simulated host's file manager is started for (a saved
// file's folder) is printed and shown in the window's snack bar, and counts as opened. The
// sandbox backend's own payment pages open in SandboxPaymentPage.
class SandboxUrlLauncher final : public UrlLauncher
{
public:
    bool canOpen(const QUrl& url) override;
    bool open(const QUrl& url) override;

    const QList<QUrl>& opened() const { return _opened; }
    // The notice the window shows for the URL, in its UI language.
    static QString notice(const QUrl& url, bool chinese);
    // Prints and shows that the file manager would show the folder.
    static void showFolder(const QString& folder);

private:
    QList<QUrl> _opened;
};
