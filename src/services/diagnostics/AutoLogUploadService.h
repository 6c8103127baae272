#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class ApiService;
class PreferenceStore;
class QTimer;

// Sends the diagnostic report to the backend without being asked: 30 s after start-up or a
// sign-in, 60 s after a connect click. At most one upload waits; a later arming replaces it.
// The report is deleted only once the backend confirmed it.
class AutoLogUploadService : public QObject
{
    Q_OBJECT
public:
    struct Timings
    {
        Millis startupDelay{30'000};
        Millis connectDelay{60'000};
    };

    // Builds the report for an e-mail address: its path, or none.
    using ReportBuilder = std::function<QCoro::Task<std::optional<QString>>(QString email)>;
    using ReportRemover = std::function<QCoro::Task<void>(QString path)>;

    static AutoLogUploadService& instance();

    void setTimings(Timings timings) { _timings = timings; }
    const Timings& timings() const { return _timings; }
    // By default the diagnostic report and its deletion.
    void setReportSteps(ReportBuilder build, ReportRemover remove);
    // By default the process-wide store.
    void setPreferenceStore(PreferenceStore* store) { _preferences = store; }

    QCoro::Task<void> initialize(QString email, std::optional<QString> token);
    void onAppStartup();
    void onConnectButtonClicked();
    QCoro::Task<void> setEnabled(bool enabled);
    void dispose();

    bool isEnabled() const { return _isEnabled; }
    bool isArmed() const;

signals:
    // An upload ran to its end (uploaded or not).
    void uploadFinished(bool uploaded);

private:
    AutoLogUploadService(); // _internal
    ~AutoLogUploadService() override;

    void arm(Millis delay, const QString& announcement);
    void cancel();
    QCoro::Task<void> upload();
    QCoro::Task<bool> uploadReport(QString email);
    PreferenceStore& preferences() const;

    std::unique_ptr<ApiService> _apiService;
    QTimer* _uploadTimer = nullptr;
    bool _isEnabled = true;
    std::optional<QString> _email;
    std::optional<QString> _token;
    Timings _timings;
    ReportBuilder _buildReport;
    ReportRemover _removeReport;
    PreferenceStore* _preferences = nullptr;
};
