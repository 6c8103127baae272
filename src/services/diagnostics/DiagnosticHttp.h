#pragma once

#include "base/Timings.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <memory>

class QNetworkAccessManager;
class QNetworkRequest;

// The report's requests to public services. They carry no token, so redirects may lead to
// another host (never from HTTPS down to plain HTTP).
namespace DiagnosticHttp {

struct Answer
{
    int status = 0;
    QByteArray body;     // the first keepBytes of the body
    qint64 bodyBytes = 0; // the whole body's length
};

// Deleted later, never inside one of its replies' signals (a coroutine resumes there).
using ClientPointer = std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager*)>;

// A client of the platform's factory (certificates verified as for every other client).
ClientPointer newClient();
QNetworkRequest request(const QString& url);

// One GET, body read to its end. Throws std::runtime_error with the transport's text, or a
// time-out text when the whole exchange took longer than bound.
QCoro::Task<Answer> get(QString url, Millis bound, qsizetype keepBytes);

} // namespace DiagnosticHttp
