/*
 * Shows a payment page's HTML in a label and turns its forms into two window buttons. The first
 * display, a button click and press() all go through load(), which sends a GET, or a POST when
 * given a form, and passes the answer to showBody(). That decides whether the buttons work again.
 * The window deletes itself when closed, so code that resumes after a request goes through a weak
 * pointer instead of this.
 */
#include "SandboxPaymentPage.h"

#include "base/Async.h"
#include "base/Console.h"
#include "services/backend/HttpExchange.h"
#include "support/backend/SandboxPayments.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QVBoxLayout>

// Becomes null by itself when the window is deleted, so current() never returns a dangling
// pointer.
QPointer<SandboxPaymentPage> SandboxPaymentPage::_current;

bool SandboxPaymentPage::isPaymentPage(const QUrl& url)
{
    return SandboxPayments::isPageUrl(url, _backendPort);
}

SandboxPaymentPage* SandboxPaymentPage::open(const QUrl& url, bool chinese)
{
    if (_current)
        _current->close();
    auto* page = new SandboxPaymentPage(url, chinese);
    _current = page;
    page->show();
    // Not awaited: open() returns while the page may still be loading, and canPress() turns true
    // only once a page with forms has arrived.
    Async::fireAndForget(page->load(std::nullopt));
    return page;
}

SandboxPaymentPage* SandboxPaymentPage::current()
{
    return _current.data();
}

SandboxPaymentPage::SandboxPaymentPage(const QUrl& url, bool chinese)
    : _url(url), _chinese(chinese)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(words("Quorvia sandbox payment", "Quorvia 沙盒支付"));
    setObjectName(QStringLiteral("sandboxPaymentPage"));
    _content = new QLabel(words("Loading %1 ...", "正在加载 %1 ...").arg(url.toDisplayString()));
    // Set explicitly, since the label's default would guess from the text whether it is HTML.
    _content->setTextFormat(Qt::RichText);
    _content->setWordWrap(true);
    _pay = new QPushButton(words("Pay", "支付"));
    _decline = new QPushButton(words("Decline", "拒绝"));
    _pay->setEnabled(false);
    _decline->setEnabled(false);
    connect(_pay, &QPushButton::clicked, this, [this] { Async::fireAndForget(load(form("pay"))); });
    connect(_decline, &QPushButton::clicked, this, [this] { Async::fireAndForget(load(form("decline"))); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(_decline);
    buttons->addWidget(_pay);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_content);
    layout->addLayout(buttons);
    resize(420, 260);
}

QString SandboxPaymentPage::words(const char* english, const char* chinese) const
{
    return QString::fromUtf8(_chinese ? chinese : english);
}

bool SandboxPaymentPage::canPress() const
{
    return _pay->isEnabled();
}

QByteArray SandboxPaymentPage::form(const QByteArray& action) const
{
    QUrlQuery fields;
    // The reference comes from the page's own URL: for "?ref=abc" and the action "pay" the body is
    // "ref=abc&action=pay".
    fields.addQueryItem(QStringLiteral("ref"), QUrlQuery(_url).queryItemValue(QStringLiteral("ref")));
    fields.addQueryItem(QStringLiteral("action"), QString::fromLatin1(action));
    return fields.query(QUrl::FullyEncoded).toUtf8();
}

QCoro::Task<bool> SandboxPaymentPage::press(QByteArray action)
{
    QPointer<SandboxPaymentPage> self = this;
    co_await load(form(action));
    // True means the window still exists and its buttons stayed disabled, as they do when the
    // answer brings no further form; a window closed meanwhile gives false.
    co_return self && !self->_pay->isEnabled();
}

// The page, or with a form the page's answer to it; the buttons work while the page has forms.
QCoro::Task<> SandboxPaymentPage::load(std::optional<QByteArray> form)
{
    QPointer<SandboxPaymentPage> self = this;
    // Disabled before the request goes out, so a second click cannot send the form twice. Only
    // showBody() enables them again; after an exception they stay disabled.
    _pay->setEnabled(false);
    _decline->setEnabled(false);
    try {
        // A local of the coroutine, so it lives until the answer arrives even if the window is
        // closed meanwhile. Members are read directly before the co_await and through self after
        // it.
        const std::unique_ptr<QNetworkAccessManager> client = HttpExchange::newClient();
        QUrl target = _url;
        HttpHeaders headers{{"Accept-Language", _chinese ? "zh-CN,zh;q=0.9" : "en-US,en;q=0.9"}};
        if (form) {
            // The form's fields travel in the body, so the POST goes to the page's address without
            // its query.
            target.setQuery(QString());
            headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
        }
        const HttpAnswer answer = co_await HttpExchange::send(*client, form ? "POST" : "GET", target, headers, form, Millis(10000));
        if (self)
            self->showBody(answer.status, answer.body);
    } catch (const std::exception& error) {
        Console::print(QStringLiteral("[Sandbox] the payment page could not be loaded: ") + QString::fromUtf8(error.what()));
        if (self)
            self->_content->setText(self->words("The payment page could not be loaded.", "无法加载支付页面。"));
    }
}

void SandboxPaymentPage::showBody(int status, const QByteArray& body)
{
    QString html = QString::fromUtf8(body);
    // Must be read before the forms are removed below. A page with another status is still shown,
    // but its buttons stay disabled.
    const bool hasForms = status == 200 && html.contains(QLatin1String("<form"));
    // The label draws the page's text; its forms become the window's two buttons.
    static const QRegularExpression forms(QStringLiteral("<form.*?</form>"), QRegularExpression::DotMatchesEverythingOption);
    // The match is non-greedy, so each form goes separately and text between two forms is kept.
    html.remove(forms);
    _content->setText(html);
    _pay->setEnabled(hasForms);
    _decline->setEnabled(hasForms);
}
