#pragma once

#include "base/Json.h"
#include "models/Voucher.h"
#include "ui/seams/ScreenContext.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

#include "ui/state/QuorviaAppState.h"

// The vouchers tab: the backend's list for the signed-in account, read whole or not at all
// (any failure, also one unreadable voucher, shows the empty state; the cause only reaches
// the console), and the copy of a code with its short notice. Loads are not queued: the one
// that ends last decides the list.
class VouchersController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QuorviaAppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    // One VoucherCardFormat::cardOf map per voucher, in the backend's order.
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
public:
    static constexpr Millis copyNoticeDuration{1000};

    // The backend's answer for a token; throws on a transport error.
    using Fetch = std::function<QCoro::Task<Json>(QString token)>;

    struct Seams
    {
        std::function<ScreenContext(QObject* view)> context;
        Fetch fetch;
        std::function<std::optional<QString>()> token;
        std::function<void(const QString& text)> copyText;
    };

    explicit VouchersController(QObject* parent = nullptr);

    void setSeams(Seams seams) { _seams = std::move(seams); }
    QuorviaAppState* appState() const { return _appState; }
    void setAppState(QuorviaAppState* state);
    bool isLoading() const { return _isLoading; }
    const QList<Voucher>& vouchers() const { return _availableVouchers; }
    QVariantList cards();

    Q_INVOKABLE void load();
    Q_INVOKABLE void copyCode(const QString& code);
    QCoro::Task<> _loadAvailableVouchers();

    // The vouchers of an answer; throws when "data" holds an element the reader refuses.
    // Nothing for an answer without "success" true and a list under "data".
    static std::optional<QList<Voucher>> readAnswer(const Json& answer);

signals:
    void appStateChanged();
    void changed();

private:
    ScreenContext _context();
    std::optional<QString> _token() const;

    QPointer<QuorviaAppState> _appState;
    Seams _seams;
    QList<Voucher> _availableVouchers;
    bool _isLoading = false;
};
