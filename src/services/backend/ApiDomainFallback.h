#pragma once

#include "base/Timings.h"
#include "services/backend/ApiTransport.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// The backend client's three service domains: which one is in use for this instance, the
// order in which a request tries them, and the adoption of a domain that answered when the
// one in use did not. The domain in use starts as the first domain and is read once from the
// shared domain manager in the background.
class ApiDomainFallback
{
public:
    static constexpr const char* adminPath = "/quorviaadmin/admin";

    // Sends one exchange to the base URL it is given.
    using Send = std::function<QCoro::Task<ApiTransport::RawAnswer>(QString baseUrl)>;

    explicit ApiDomainFallback(Millis initWait);

    // The three service domains of the installed platform context, in trial order.
    static QStringList serviceDomains();
    // The service domain a URL begins with; the first domain when none.
    static QString extractDomain(const QString& url);

    QString baseUrl() const;
    QStringList domainsToTry() const;

    // Completes when the base URL is known, or after the initialisation wait.
    QCoro::Task<void> ensureInitialized();
    QCoro::Task<void> updateBaseUrl(QString domain);
    QCoro::Task<void> adoptWorkingDomain(QString domain);

    // The first HTTP answer, trying the domains in order and adopting one that answers in place
    // of the one in use. Raises ApiException when every domain failed, and at once on an HTTP
    // protocol or format failure.
    QCoro::Task<ApiTransport::RawAnswer> firstAnswer(QString method, QString path, Send send);

private:
    struct Shared;
    static QCoro::Task<void> _initializeBaseUrl(std::shared_ptr<Shared> shared);

    Millis _initWait;
    std::shared_ptr<Shared> _shared;
};
