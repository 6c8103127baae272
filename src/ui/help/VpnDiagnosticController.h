#pragma once

#include "base/Json.h"
#include "base/Timings.h"
#include "models/VpnStatus.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class DiagnosticVpnControl;
class QTimer;
class TunnelService;

// Outside the class, so that its member defaults can serve as a default argument.
struct VpnDiagnosticTimings
{
    Millis connectTick{2000};
    int connectTickLimit = 16;
    Millis disconnectTick{1000};
    int disconnectTickLimit = 10; // the tick after it ends the test
};

// The technician's screen under "/vpn-diagnostic": the status chip, the setup-check panel and
// the scripted connect and disconnect tests with their time-stamped log. The tests' timers are
// children of the controller, so closing the screen stops them.
class VpnDiagnosticController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString logText READ logText NOTIFY logTextChanged)
    Q_PROPERTY(bool isRunningDiagnostic READ isRunningDiagnostic NOTIFY diagnosticChanged)
    Q_PROPERTY(bool hasResults READ hasResults NOTIFY diagnosticChanged)
    Q_PROPERTY(QVariantMap resultsPanel READ resultsPanel NOTIFY diagnosticChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString statusColor READ statusColor NOTIFY statusChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY statusChanged)
public:
    using Timings = VpnDiagnosticTimings;

    // What a view-created controller uses, installed by the application; without them the
    // screen sees a disconnected controller with no servers.
    struct DefaultSeams
    {
        std::function<std::shared_ptr<DiagnosticVpnControl>()> vpn;
        std::function<TunnelService*()> tunnel;
        // The setup check's results map (VpnSetupCheck); without it the check finds nothing.
        std::function<Json()> setupCheck;
    };
    static void setDefaultSeams(DefaultSeams seams);

    explicit VpnDiagnosticController(QObject* parent = nullptr);
    VpnDiagnosticController(std::shared_ptr<DiagnosticVpnControl> vpn, TunnelService* tunnel, Timings timings = {},
                            QObject* parent = nullptr);

    static QString statusText(VpnStatus status);
    // "grey", "amber", "green" or "red".
    static QString statusColor(VpnStatus status);
    // What the results panel shows of a setup check, every missing key at its default.
    static QVariantMap resultsPanel(const Json& results);
    // "[HH:MM:SS] message\n" at the current local time.
    static QString logLine(const QString& message);

    QString logText() const { return _logText; }
    bool isRunningDiagnostic() const { return _isRunningDiagnostic; }
    bool hasResults() const { return _diagnosticResults.has_value(); }
    QVariantMap resultsPanel() const;
    QString statusText() const;
    QString statusColor() const;
    bool isConnected() const;

    void setSetupCheck(std::function<Json()> check) { _setupCheck = std::move(check); }
    Q_INVOKABLE void runDiagnostic();
    Q_INVOKABLE void clearLog();
    Q_INVOKABLE void testVpnConnection();
    Q_INVOKABLE void testVpnDisconnection();
    // The VPN controller's adapter calls it on every change of the connection.
    Q_INVOKABLE void refreshStatus() { emit statusChanged(); }

    QCoro::Task<> connectionTest();
    QCoro::Task<> disconnectionTest();

signals:
    void logTextChanged();
    void diagnosticChanged();
    void statusChanged();
    // A test ended (its last line is in the log).
    void testFinished();

private:
    void addToLog(const QString& message);
    QTimer* startTicks(Millis interval);
    void onConnectTick(QTimer* timer, int tick);
    void onDisconnectTick(QTimer* timer, int tick);

    std::shared_ptr<DiagnosticVpnControl> _vpn;
    TunnelService* _tunnel;
    Timings _timings;
    std::function<Json()> _setupCheck;
    std::optional<Json> _diagnosticResults;
    bool _isRunningDiagnostic = false;
    QString _logText;
};
