#pragma once

#include <QString>
#include <QUrl>

// Opens a web page that the backend named (a checkout page, an order's payment page) in the
// user's browser. Only an https address with a host is handed to the system: an address from
// outside must not make the client open a local file or start a program behind another scheme.
namespace ExternalPage {

bool isOpenable(const QUrl& url);

// True when the system's URL opener took the page.
bool open(const QString& address);

} // namespace ExternalPage
