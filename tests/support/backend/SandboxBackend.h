#pragma once

#include "base/Timings.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class FakeBackend;
class SandboxLogUploads;
class SandboxPayments;

// What the sandbox's backend serves, each answer in the backend's own format: two sample
// accounts ("demo@quorvia.app" / "demo1234", premium, and "free@quorvia.app" / "free1234",
// free), each account's profile, plan, tier and usage by its token, the plans, news, help
// questions, a server list with VLESS and Hysteria 2 servers, the vouchers, the checkout, order
// and USDT roads (SandboxPayments), password reset, connection records, diagnostic log
// uploads (SandboxLogUploads) and an update with its installer (SandboxUpdates).
//
// The servers answer on serverPorts (one per server, in list order) at serverHost. Lives as a
// child of the fake backend, where SandboxBackend::of finds it.
class SandboxBackend : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* demoEmail = "demo@quorvia.app";
    static constexpr const char* demoPassword = "demo1234";
    static constexpr const char* demoToken = "sandbox-demo-token";
    static constexpr const char* freeEmail = "free@quorvia.app";
    static constexpr const char* freePassword = "free1234";
    static constexpr const char* freeToken = "sandbox-free-token";

    struct Options
    {
        QString serverHost = QStringLiteral("127.0.0.10");
        QList<quint16> serverPorts;
        QString workFolder; // where uploaded logs are stored (its "uploads" folder)
        std::optional<Millis> paidAfter; // charges still open after this count as paid
    };

    static SandboxBackend& seed(FakeBackend& backend, Options options);
    static SandboxBackend* of(FakeBackend& backend);
    // Each account's tier answer again, after a step that scripted another.
    static void answerAccountGroups(FakeBackend& backend);
    // The server list again, or only its premium servers (a free account then has none to
    // move to).
    void answerServerList(bool premiumOnly = false);

    SandboxPayments& payments() { return *_payments; }
    SandboxLogUploads& uploads() { return *_uploads; }
    const QStringList& passwordResets() const { return _passwordResets; }

    ~SandboxBackend() override;

private:
    SandboxBackend(FakeBackend& backend, Options options);
    void installAccounts();
    void installCatalogue();
    void installConnectionRecords();

    FakeBackend& _backend;
    Options _options;
    SandboxPayments* _payments = nullptr;
    std::unique_ptr<SandboxLogUploads> _uploads;
    QStringList _passwordResets;
    int _connections = 0;
};
