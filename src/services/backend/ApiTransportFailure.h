#pragma once

#include <QNetworkReply>
#include <QString>
#include <exception>

// Why one exchange with the backend got no HTTP answer, sorted the way the domain fallback
// treats it.
struct ApiTransportFailure : std::exception
{
    enum class Kind { connection, tls, timeout, http, format, other };

    ApiTransportFailure(Kind kind, QString error) : kind(kind), error(std::move(error)) {}
    const char* what() const noexcept override { return "transport failure"; }

    // The kind of a failed reply by the HTTP client's own error code.
    static ApiTransportFailure ofReply(QNetworkReply::NetworkError code, const QString& text);

    Kind kind;
    QString error; // the transport's own text
};
