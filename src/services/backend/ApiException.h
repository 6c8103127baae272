#pragma once

#include <QString>
#include <exception>
#include <string>

// The one error that leaves the backend client: every domain failed on the transport, or a
// request could not be formed or was refused by the HTTP layer itself.
class ApiException : public std::exception
{
public:
    enum class Kind { connection, timeout, http, format, request };

    ApiException(Kind kind, QString message);

    const char* what() const noexcept override { return _what.c_str(); }
    static QString kindName(Kind kind);

    Kind kind;
    QString message;

private:
    std::string _what;
};
