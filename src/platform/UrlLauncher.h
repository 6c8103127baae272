#pragma once

#include <QUrl>

// Opens a URL in the application the system registers for it (the default browser for web
// pages), outside the client.
class UrlLauncher
{
public:
    virtual ~UrlLauncher() = default;

    // Whether the system has an application for the URL's scheme.
    virtual bool canOpen(const QUrl& url) = 0;
    // True when the system accepted the URL.
    virtual bool open(const QUrl& url) = 0;
};
