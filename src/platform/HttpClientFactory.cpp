/*
 * Makes network managers and the requests sent through them, with the TLS settings carried by the
 * request and not by the manager.
 */
#include "platform/HttpClientFactory.h"

#include <QNetworkAccessManager>

HttpClientFactory::HttpClientFactory(QList<QSslCertificate> extraCaCertificates)
    : _extraCaCertificates(std::move(extraCaCertificates))
{
}

std::unique_ptr<QNetworkAccessManager> HttpClientFactory::createClient() const
{
    auto client = std::make_unique<QNetworkAccessManager>();
    client->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    return client;
}

QSslConfiguration HttpClientFactory::sslConfiguration() const
{
    if (_configuration)
        return *_configuration;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!_extraCaCertificates.isEmpty()) {
        // setCaCertificates replaces the whole list, so the extra authorities are appended to the
        // existing ones; passing them alone would drop the system's roots.
        QList<QSslCertificate> authorities = configuration.caCertificates();
        authorities += _extraCaCertificates;
        configuration.setCaCertificates(authorities);
    }
    // Later calls return this copy, so a change to Qt's default configuration after the first call
    // has no effect here.
    _configuration = configuration;
    return configuration;
}

QNetworkRequest HttpClientFactory::request(const QUrl& url) const
{
    QNetworkRequest request(url);
    if (url.scheme() == QLatin1String("https"))
        request.setSslConfiguration(sslConfiguration());
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // A request's own attribute takes precedence over the manager's policy, so both are set alike.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}
