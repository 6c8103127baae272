#pragma once

#include "providers/account/AutoLogUpload.h"

#include <QList>
#include <QPair>

// An automatic upload that records its start-ups and the moments that arm it.
class FakeAutoLogUpload final : public AutoLogUpload
{
public:
    QList<QPair<QString, std::optional<QString>>> initializations;
    int startups = 0;
    int connectClicks = 0;
    bool disposed = false;

    QCoro::Task<void> initialize(QString email, std::optional<QString> token) override
    {
        initializations.append({email, token});
        co_return;
    }
    void onAppStartup() override { ++startups; }
    void onConnectButtonClicked() override { ++connectClicks; }
    void dispose() override { disposed = true; }
};
