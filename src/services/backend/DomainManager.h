#pragma once

#include "base/Timings.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

class PreferenceStore;

// Remembers which service domain the backend client tries first, across restarts, and checks
// once a day (when a backend client is built) which domain is reachable. One shared instance
// for the process; a stored domain is used only when it is one of the service domains.
class DomainManager
{
public:
    struct Timings
    {
        Millis probeTimeout{5000}; // one health probe
    };

    static constexpr qint64 recheckPeriodMs = 86'400'000;
    static constexpr const char* healthPath = "/quorviaadmin/admin/api/health";
    static constexpr const char* currentDomainKey = "current_api_domain";
    static constexpr const char* lastCheckKey = "domain_last_check";

    // The shared manager, initialised; concurrent first calls share one initialisation.
    static QCoro::Task<DomainManager*> getInstance();
    // Timings of the shared manager; takes effect for a manager created afterwards.
    static void setSharedTimings(Timings timings);

    // A manager of its own on the given store (the shared one uses PreferenceStore::instance()).
    explicit DomainManager(PreferenceStore* prefs = nullptr);
    DomainManager(PreferenceStore* prefs, Timings timings);

    QCoro::Task<void> _init();
    QCoro::Task<QString> getCurrentDomain();
    QCoro::Task<QString> detectGFWBlocking();
    // Throws std::runtime_error when the preference file could not be written.
    QCoro::Task<void> setCurrentDomain(QString domain);
    QCoro::Task<bool> testDomainConnectivity(QString domain);

    QString currentDomain() const { return _currentDomain; }

private:
    PreferenceStore* _prefs;
    Timings _timings;
    QString _currentDomain;
};
