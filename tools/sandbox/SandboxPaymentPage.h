#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;

// The browser the sandbox opens its own payment pages in: one small window that shows the
// page the sandbox backend serves on loopback and sends its two forms, "Pay" and "Decline",
// as a browser would, in the client's UI language (the page asked for in it, as a browser
// asks in the system's). The client's window learns of the outcome only through its own polling.
class SandboxPaymentPage : public QWidget
{
    Q_OBJECT
public:
    // A page of the sandbox backend's payments ("/sandbox/pay") on the backend's own origin.
    static bool isPaymentPage(const QUrl& url);
    // The port the sandbox backend serves its pages on; until it is set no URL is a page.
    static void setBackendPort(int port) { _backendPort = port; }
    // Shows the page in its window (one at a time; a new page replaces the last).
    static SandboxPaymentPage* open(const QUrl& url, bool chinese);
    // The window now open, if any.
    static SandboxPaymentPage* current();

    // What the page's buttons send; completes once the backend has answered.
    QCoro::Task<bool> press(QByteArray action);
    // The page is shown with its two forms.
    bool canPress() const;

private:
    SandboxPaymentPage(const QUrl& url, bool chinese);
    QString words(const char* english, const char* chinese) const;
    // The page's form for the action, as the browser would send it.
    QByteArray form(const QByteArray& action) const;
    QCoro::Task<> load(std::optional<QByteArray> form);
    void showBody(int status, const QByteArray& body);

    QUrl _url;
    bool _chinese = false;
    QLabel* _content = nullptr;
    QPushButton* _pay = nullptr;
    QPushButton* _decline = nullptr;
    static QPointer<SandboxPaymentPage> _current;
    static inline int _backendPort = 0;
};
