#pragma once

#include "platform/HttpClientFactory.h"
#include "platform/PlatformContext.h"
#include "services/payment/PaymentClientException.h"
#include "support/backend/FakeBackend.h"
#include "support/TestCoro.h"
#include "support/TestPlatform.h"

#include <QNetworkAccessManager>
#include <memory>

#include <QString>
#include <exception>

// The failure of a checkout client call as its caller sees it: the message of a
// PaymentClientException, else the error's text; empty when the call succeeded.
template <typename T>
QString failureOf(QCoro::Task<T> task, int timeoutMs = 30000)
{
    try {
        runTask(std::move(task), timeoutMs);
    } catch (const PaymentClientException& error) {
        return error.message();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// The simulated platform and fake backend every checkout client test runs on.
struct CheckoutTestBed
{
    std::unique_ptr<TestPlatform> platform;
    FakeBackend* backend = nullptr;

    void install(QObject* owner)
    {
        backend = new FakeBackend(owner);
        platform = TestPlatform::install();
        backend->installInto(PlatformContext::current());
    }

    QString baseUrl() const { return backend->origin(0) + "/quorviaadmin/admin"; }
    // "The request to <url> timed out": what a request past its bound fails with.
    QString timedOut(const QString& path) const { return "The request to " + backend->origin(0) + path + " timed out"; }

    // A short request bound for the stall tests, and how long a test waits before it calls a
    // stalled call hung.
    static constexpr Millis requestBound{300};
    static constexpr int hungAfterMs = 5000;

    std::shared_ptr<QNetworkAccessManager> client() const
    {
        return std::shared_ptr<QNetworkAccessManager>(PlatformContext::current().httpClientFactory->createClient());
    }
};
