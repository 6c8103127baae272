#pragma once

#include "base/Json.h"
#include "ui/help/DeepDiagnostic.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

class ApiService;
class DiagnosticReportSource;
class UrlLauncher;

// The help tab's controller: the FAQ fetch with its retry and empty texts, the search, the
// support chat, the report upload (the report is deleted only after a successful upload) and
// the deep storage scan. The view calls leave() when it goes; an answer that arrives later
// changes nothing.
class HelpController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QVariantList faqs READ faqs NOTIFY changed)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString supportHandle READ supportHandle CONSTANT)
    Q_PROPERTY(QString languageCode READ languageCode WRITE setLanguageCode NOTIFY changed)
public:
    struct Session
    {
        std::optional<QString> email; // none: no user signed in
        std::optional<QString> token;
    };
    struct Deployment
    {
        QString supportChatLink;
        QString supportChatHandle;
        QString placeholderEmail;
        static Deployment fromBuildConfig();
    };
    using SessionReader = std::function<Session()>;

    // What a view-created controller uses: the report source and the signed-in session,
    // installed by the application (none: the upload says the report could not be collected).
    struct DefaultSeams
    {
        std::function<std::shared_ptr<DiagnosticReportSource>()> reportSource;
        SessionReader session;
    };
    static void setDefaultSeams(DefaultSeams seams);

    // For the view: its own backend client and the installed default seams.
    explicit HelpController(QObject* parent = nullptr);
    HelpController(std::shared_ptr<ApiService> api, std::shared_ptr<DiagnosticReportSource> reports,
                   SessionReader session, std::shared_ptr<UrlLauncher> launcher,
                   Deployment deployment = Deployment::fromBuildConfig(),
                   DeepDiagnostic::Options scanOptions = DeepDiagnostic::Options::fromEnvironment(),
                   QObject* parent = nullptr);
    ~HelpController() override;

    bool isLoading() const { return _isLoading; }
    QString errorMessage() const { return _errorMessage.value_or(QString()); }
    bool hasError() const { return _errorMessage.has_value(); }
    QVariantList faqs() const;
    Json filteredFaqs() const;
    QString searchQuery() const { return _searchQuery; }
    void setSearchQuery(const QString& query);
    QString emptyText() const;
    QString progressText() const { return _progressText; }
    QString supportHandle() const { return _deployment.supportChatHandle; }
    QString languageCode() const { return _languageCode; }
    void setLanguageCode(const QString& code);

    // After the view's first frame: the first fetch, once.
    Q_INVOKABLE void start();
    Q_INVOKABLE void retry() { loadFaqs(); }
    Q_INVOKABLE void openSupportChat();
    Q_INVOKABLE void uploadLog() { upload(); }
    Q_INVOKABLE void runDeepScan() { deepScan(); }
    Q_INVOKABLE void leave();

    QCoro::Task<> loadFaqs();
    QCoro::Task<> upload();
    QCoro::Task<> deepScan();

signals:
    void changed();
    // kind: "info", "success" or "error".
    void snackBar(const QString& message, const QString& kind);
    // durationMs, preferenceCount, quorviaCount, dataFileCount, lockCount, errors, report.
    void deepScanFinished(const QVariantMap& summary);

private:
    QString pick(bool chinese, const char* english, const char* chinese_) const;
    bool chinese() const;
    void setProgress(const QString& text);
    // Counts a backend call for as long as it runs; the owner may be gone by its end.
    class ApiCall
    {
    public:
        explicit ApiCall(HelpController* owner);
        ~ApiCall();
        ApiCall(const ApiCall&) = delete;
        ApiCall& operator=(const ApiCall&) = delete;

    private:
        QPointer<HelpController> _owner;
    };

    static QVariantMap scanSummary(const Json& results, const QString& report);

    std::shared_ptr<ApiService> _api;
    std::shared_ptr<DiagnosticReportSource> _reports;
    SessionReader _session;
    std::shared_ptr<UrlLauncher> _launcher;
    Deployment _deployment;
    DeepDiagnostic::Options _scanOptions;
    int _apiCallsRunning = 0;
    bool _onScreen = true;
    bool _isLoading = true;
    std::optional<QString> _errorMessage;
    Json _faqs = Json::array();
    QString _searchQuery;
    bool _hasLoadedFaqs = false;
    quint64 _faqFetches = 0; // the newest fetch's number; an older answer is dropped
    QString _progressText;
    QString _languageCode = QStringLiteral("en");
};
