/*
 * Builds network access managers that divert requests for a given set of hosts to one origin. The
 * factory passes its hosts and origin to each client it creates, and the client swaps the URL
 * while creating the request, so callers go on using the public addresses.
 */
#include "SandboxHttpClients.h"

#include "providers/vpn/ConnectionWarmup.h"

#include <QNetworkAccessManager>

namespace {

// Sends a request for one of the hosts to the origin instead, path and query kept; every
// other request goes out as asked.
class SandboxLoopbackClient : public QNetworkAccessManager
{
public:
    SandboxLoopbackClient(QStringList hosts, QUrl origin) : _hosts(std::move(hosts)), _origin(std::move(origin)) {}

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* body) override
    {
        // Whole host names are compared, so a subdomain of a listed host is not diverted.
        if (!_hosts.contains(request.url().host(), Qt::CaseInsensitive))
            return QNetworkAccessManager::createRequest(operation, request, body);
        QUrl target = _origin;
        target.setPath(request.url().path());
        target.setQuery(request.url().query());
        QNetworkRequest answered = request;
        answered.setUrl(target);
        return QNetworkAccessManager::createRequest(operation, answered, body);
    }

private:
    QStringList _hosts;
    QUrl _origin;
};

} // namespace

SandboxHttpClientFactory::SandboxHttpClientFactory(QList<QSslCertificate> extraCaCertificates, QStringList hosts,
                                                   QUrl origin)
    : HttpClientFactory(std::move(extraCaCertificates)), _hosts(std::move(hosts)), _origin(std::move(origin))
{
}

std::unique_ptr<QNetworkAccessManager> SandboxHttpClientFactory::createClient() const
{
    auto client = std::make_unique<SandboxLoopbackClient>(_hosts, _origin);
    // Redirects are followed within one origin only, so a loopback answer cannot send the client
    // on to another host.
    client->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    return client;
}

QStringList SandboxHttpClientFactory::warmupHosts()
{
    QStringList hosts;
    for (const QUrl& site : ConnectionWarmup::defaultSites())
        hosts.append(site.host());
    return hosts;
}
