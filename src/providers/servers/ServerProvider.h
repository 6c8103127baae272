#pragma once

#include "base/Async.h"
#include "base/SafeFolder.h"
#include "base/Timings.h"
#include "models/Server.h"
#include "providers/PreferenceOpener.h"
#include "providers/servers/ServerSortType.h"
#include "services/backend/ApiService.h"
#include "storage/records/RecordBox.h"

#include <QCoroTask>
#include <QJSValue>
#include <QVariantList>
#include <QVariantMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>

class AuthProvider;
class PreferenceStore;
class QTimer;
class RecordStore;

// The server list for the views and the VPN controller: the backend's list (three attempts,
// a built-in fallback server when none works), cached in the record box "servers" so the next
// start shows it at once, filtered and sorted by the stored preferences, pinged every half
// hour. A box that cannot be opened is repaired by deleting its files (the store's own delete,
// then through their held folders, then again after ending this user's other client
// processes); a file the file layer refuses is left alone, and when nothing helps the list
// lives in memory only.
class ServerProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool needsLogin READ needsLogin NOTIFY changed)
    Q_PROPERTY(int serverCount READ serverCount NOTIFY changed)
    // What the list views show of each server: identity, place and figures, never a credential.
    Q_PROPERTY(QVariantList filteredServers READ filteredServerValues NOTIFY changed)

public:
    struct Timings
    {
        Millis retryStep{2000}; // the wait after attempt a is a times this
        Millis authWait{5000};
        Millis pendingInterval{30000};
        Millis pingInterval{1800000};
        Millis connectedDelay{3000};
        Millis retry2Settle{1000};
        Millis retry3Settle{2000};
        Millis killSettle{1000};
        Millis killTimeout{10000};
        ApiService::Timings api;
    };

    static constexpr const char* boxName = "servers";
    static constexpr const char* fallbackHost = "203.0.113.10";
    static constexpr const char* fallbackSni = "www.microsoft.com";

    // store: where the box "servers" lives (the process-wide store when none is given).
    explicit ServerProvider(QObject* parent = nullptr);
    ServerProvider(Timings timings, PreferenceOpener opener, RecordStore* store = nullptr, QObject* parent = nullptr);
    ~ServerProvider() override;

    // The state tree's update step; returns this.
    ServerProvider* update(AuthProvider* auth);

    const QList<Server>& servers() const { return _servers; }
    const QList<Server>& favoriteServers() const { return _favoriteServers; }
    const QList<Server>& filteredServers() const { return _filteredServers; }
    bool isLoading() const { return _isLoading; }
    const std::optional<QString>& error() const { return _error; }
    bool needsLogin() const { return _needsLogin; }
    int serverCount() const { return int(_servers.size()); }
    const QString& selectedCountry() const { return _selectedCountry; }
    ServerSortType sortType() const { return _sortType; }
    bool showFavoritesOnly() const { return _showFavoritesOnly; }
    bool showPremiumOnly() const { return _showPremiumOnly; }
    bool isCacheOpen() const { return _serverBox != nullptr; }
    bool isPendingRefreshRunning() const { return _pendingRefreshTimer != nullptr; }
    const Async::Completer<>& initCompleter() const { return _initCompleter; }

    QCoro::Task<> refreshServers(bool forceRefresh = false);
    QCoro::Task<> forceRefreshServers();
    void onVpnConnected();
    // Throws std::runtime_error when the box cannot be opened again.
    QCoro::Task<> cleanupCache();
    void dispose();

    // ---- QML (results through QmlReply) ----
    Q_INVOKABLE void refreshServers(bool forceRefresh, const QJSValue& done);
    Q_INVOKABLE void forceRefreshServers(const QJSValue& done);
    Q_INVOKABLE void cleanupCache(const QJSValue& done);
    static QVariantMap viewValue(const Server& server);

    static Server _createFallbackServer();
    // The four places of the box files: Documents under USERPROFILE, Quorvia under APPDATA.
    static QStringList boxFilePaths();
    void _sortServers(QList<Server>& list) const;
    void _applyFilters();

signals:
    void changed();

private:
    QCoro::Task<> _initializeServers();
    QCoro::Task<> _openBoxWithRepair();
    bool _tryOpenBox(QString& error);
    void _loadCachedServers();
    QCoro::Task<> _cleanupCorruptedCache();
    QCoro::Task<> _forceDeleteBoxFiles();
    QCoro::Task<> _killLockingProcessesAndDelete();
    enum class BoxFileOutcome { deleted, absent, refused, remains };
    using HeldBoxFolders = std::map<QString, SafeFolder::Opened>;
    static HeldBoxFolders _holdBoxFolders();
    static BoxFileOutcome _deleteFile(const HeldBoxFolders& held, const QString& path, QString* error);
    static void _sayRefusal(const QString& path, const QString& error);
    void _cacheServers();
    void _onAuthChanged();
    void _setupApiCallback();
    void _loadPreferences();
    void _updateFavoriteServers();
    void _startPendingRefresh();
    QCoro::Task<> _onPendingRefreshTick();
    void _startPingMonitoring();
    QCoro::Task<> _updateServerPings();
    QCoro::Task<> _fetch(bool forceRefresh);
    void _useFallback(bool sawAuth401);
    void _stopPendingRefresh();
    void _notifyAfterFrame();
    QVariantList filteredServerValues() const;
    QString errorText() const { return _error.value_or(QString()); }

    Timings _timings;
    PreferenceOpener _openPreferences;
    RecordStore* _store;
    QList<Server> _servers;
    QList<Server> _favoriteServers;
    QList<Server> _filteredServers;
    bool _isLoading = true;
    std::optional<QString> _error;
    QString _selectedCountry = QStringLiteral("All");
    ServerSortType _sortType = ServerSortType::name;
    bool _showFavoritesOnly = false;
    bool _showPremiumOnly = false;
    QTimer* _pingTimer = nullptr;
    bool _isRefreshing = false;
    // The token each fetch under way sends, one entry per fetch.
    QStringList _tokensInFetch;
    // Shared with the running fetches and pings, so a call still under way when this object
    // goes keeps its client.
    std::shared_ptr<ApiService> _apiService;
    std::shared_ptr<RecordBox<Server>> _serverBox;
    PreferenceStore* _prefs = nullptr;
    QPointer<AuthProvider> _authProvider;
    QMetaObject::Connection _authConnection;
    Async::Completer<> _initCompleter;
    int _consecutiveAuthFailures = 0;
    bool _needsLogin = false;
    int _pendingRefreshAttempts = 0;
    QTimer* _pendingRefreshTimer = nullptr;
    bool _disposed = false;
};
