/*
 * Sorts Qt's network error codes into the kinds that callers branch on and passes the text through
 * unchanged; a code without a case, such as OperationCanceledError, becomes other.
 */
#include "services/backend/ApiTransportFailure.h"

ApiTransportFailure ApiTransportFailure::ofReply(QNetworkReply::NetworkError code, const QString& text)
{
    using E = QNetworkReply::NetworkError;
    switch (code) {
    case E::ConnectionRefusedError:
    case E::RemoteHostClosedError:
    case E::HostNotFoundError:
    case E::NetworkSessionFailedError:
    case E::TemporaryNetworkFailureError:
    case E::UnknownNetworkError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
        return {Kind::connection, text};
    case E::SslHandshakeFailedError:
        return {Kind::tls, text};
    case E::TimeoutError:
    case E::ProxyTimeoutError:
        return {Kind::timeout, text};
    // Here a server did respond, but Qt stopped following its redirects, so no final answer
    // exists.
    case E::TooManyRedirectsError:
    case E::InsecureRedirectError:
        return {Kind::http, text};
    default:
        return {Kind::other, text};
    }
}
