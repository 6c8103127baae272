#pragma once

#include "base/Json.h"
#include "base/Timings.h"

#include <QCoroTask>
#include <QString>
#include <optional>

// Takes stock of the client's persisted state on the computer without changing it: every
// preference file under the two application-data folders (whether it is ours, readable and
// valid JSON) and the record store's data and lock files. The help tab shows the summary and
// prints formatResults to the console.
class DeepDiagnostic
{
public:
    struct Options
    {
        std::optional<QString> appData;      // %APPDATA%
        std::optional<QString> localAppData; // %LOCALAPPDATA%
        Millis searchTimeout{60000};         // bound of each folder's search

        static Options fromEnvironment();
    };

    // The result map; never throws, every failure ends up in "errors".
    static QCoro::Task<Json> runDeepScan();
    static QCoro::Task<Json> runDeepScan(Options options);
    static QString formatResults(const Json& results);

    // The names the report and the error texts give the two stores.
    static QString preferenceStoreName();
    static QString recordStoreName();

    // Runs on a worker thread: the searches walk whole application-data folders.
    static Json scan(const Options& options);
};
