#pragma once

#include <QList>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// Builds the HTTP clients of the backend calls. Every client verifies the server's TLS
// certificate against the system's roots, plus the extra authorities given here (tests pass
// the fake backend's CA; the real platform passes none). Verification cannot be switched off.
class HttpClientFactory
{
public:
    explicit HttpClientFactory(QList<QSslCertificate> extraCaCertificates = {});
    virtual ~HttpClientFactory() = default;

    // A new client, owned by the caller. Redirects are followed only within one origin, so
    // the token headers never reach another host.
    virtual std::unique_ptr<QNetworkAccessManager> createClient() const;

    // A request for url carrying the TLS configuration (peer verified, our authorities) and
    // no HTTP/2. Every request sent through a client of this factory is built here.
    QNetworkRequest request(const QUrl& url) const;

    QSslConfiguration sslConfiguration() const;
    const QList<QSslCertificate>& extraCaCertificates() const { return _extraCaCertificates; }

private:
    QList<QSslCertificate> _extraCaCertificates;
    mutable std::optional<QSslConfiguration> _configuration; // built on first use
};
