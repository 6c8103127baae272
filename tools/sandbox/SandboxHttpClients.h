#pragma once

#include "platform/HttpClientFactory.h"

#include <QStringList>
#include <QUrl>

// The sandbox's HTTP clients: as the client's own (the fake backend's authority trusted),
// except that the public sites the tunnel's warm-up asks are answered by a loopback origin,
// so that a tunnel up in the sandbox becomes "protected" without a request leaving the machine.
class SandboxHttpClientFactory : public HttpClientFactory
{
public:
    // hosts: the names to answer on loopback; origin: "http://127.0.0.1:<port>".
    SandboxHttpClientFactory(QList<QSslCertificate> extraCaCertificates, QStringList hosts, QUrl origin);

    std::unique_ptr<QNetworkAccessManager> createClient() const override;

    // The hosts of the warm-up's default sites.
    static QStringList warmupHosts();

private:
    QStringList _hosts;
    QUrl _origin;
};
