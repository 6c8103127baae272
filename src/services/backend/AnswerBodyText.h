#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// What a user may read of an answer's body. A JSON body is the backend's own and is quoted as
// it came; any other body (an HTML error page, a proxy's text, nothing) is named by a short
// text with the answer's HTTP status, so markup never reaches a notice.
class AnswerBodyText
{
public:
    struct Text
    {
        QString english;
        QString chinese;
    };

    // An HTML page (a doctype or an html element anywhere in the text).
    static bool isErrorPage(const QString& body);
    // The short text for a body that is not JSON, without the status; nothing for a JSON body.
    static std::optional<Text> notJson(const QByteArray& body);
    // The short text, with " (HTTP <status>)" after it, of a body known not to be JSON.
    static Text notJson(int status, const QByteArray& body);
    // The body as an error quotes it: the JSON text as it came, else the short text.
    static Text quote(const QByteArray& body);
};
