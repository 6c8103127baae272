/*
 * Answers URL queries and opens from two public flags that a test may change between calls, and
 * keeps what it was asked in lists.
 */
#pragma once

#include "platform/UrlLauncher.h"

#include <QList>

// Records the URLs the client asks the system to open; opens nothing.
class FakeUrlLauncher final : public UrlLauncher
{
public:
    bool canOpen(const QUrl& url) override
    {
        _asked.append(url);
        // The flag can't force a yes: a URL without a scheme, such as "example.com/a", is still
        // refused.
        return canOpenAnswer && url.isValid() && !url.scheme().isEmpty();
    }
    bool open(const QUrl& url) override
    {
        if (openAnswer)
            _opened.append(url);
        return openAnswer;
    }

    bool canOpenAnswer = true;
    bool openAnswer = true;

    const QList<QUrl>& asked() const { return _asked; }
    const QList<QUrl>& opened() const { return _opened; }

private:
    QList<QUrl> _asked;
    QList<QUrl> _opened;
};
