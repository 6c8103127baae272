#pragma once

#include "platform/UrlLauncher.h"

// The system's URL opener (ShellExecute on Windows, through Qt's desktop services), for web
// and app links; a file address it refuses.
class DesktopUrlLauncher final : public UrlLauncher
{
public:
    bool canOpen(const QUrl& url) override;
    bool open(const QUrl& url) override;
};
